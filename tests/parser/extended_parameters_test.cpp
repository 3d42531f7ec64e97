#include "parser/extended_parameters.h"

#include <gtest/gtest.h>

#include <string>

namespace mimex {
namespace {

struct Found {
    int result;
    std::string bytes;
    std::string charset;
};

Found Find(const std::string& field, const char* name = "filename", int capacity = 1004) {
    std::string bytes(static_cast<size_t>(capacity) + 8, '#');
    char charset[kExtendedCharsetMax + 1];
    Found f{FindExtendedParameter(field.c_str(), name, bytes.data(), capacity, charset, 1), "",
            charset};
    for (size_t i = static_cast<size_t>(capacity); i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], '#') << "written past the buffer";
    f.bytes = bytes.c_str();
    return f;
}

TEST(FindExtendedParameter, FormsAndSegments) {
    const std::string d = "Content-Disposition: attachment; ";
    struct Case {
        std::string field;
        int result;
        std::string bytes;
        std::string charset;
    };
    const Case cases[] = {
        {d + "filename*=UTF-8''a%20b.pdf", 1, "a b.pdf", "UTF-8"},
        {d + "FileName*=iso-8859-1'en'caf%E9", 1, "caf\xe9", "iso-8859-1"},
        {d + "filename*=''x", 1, "x", ""},
        // No charset and language: the whole value is the value.
        {d + "filename*=a%41", 1, "aA", ""},
        {d + "filename*=it's%20mine.txt", 1, "it's mine.txt", ""},
        {d + "filename*=\"UTF-8''quoted%20x\"", 1, "quoted x", "UTF-8"},
        // A "%" that begins no escape stands for itself; NULs are dropped.
        {d + "filename*=''50%25%_%4%zz", 1, "50%%_%4%zz", ""},
        {d + "filename*=''a%00b.exe", 1, "ab.exe", ""},
        // Continuations, in numeric order, encoded ones decoded.
        {d + "filename*0*=UTF-8''a%20; filename*1=\"b%20c\"; filename*2*=%21", 1, "a b%20c!", "UTF-8"},
        {d + "filename*2=c; filename*0=a; filename*1=b", 1, "abc", ""},
        // An unencoded first segment has no charset: its apostrophes stay.
        {d + "filename*0=x'y'z", 1, "x'y'z", ""},
        // The join stops at the first missing number; the first of a number counts.
        {d + "filename*0=a; filename*2=c", 1, "a", ""},
        {d + "filename*0=a; filename*0=b; filename*1=c", 1, "ac", ""},
        {d + "filename*1=b", 0, "", ""},
        // The first form in the field decides.
        {d + "filename*=''simple; filename*0=cont", 1, "simple", ""},
        {d + "filename*0=cont; filename*=''simple", 1, "cont", ""},
        // Not extended forms of filename.
        {d + "filename=plain", 0, "", ""},
        {d + "filenames*=''x; name*=''y; filename*x=z; filename**=w; filename*1*1=v", 0, "", ""},
        {d + "filename*=''", 0, "", ""},
        {d + "filename*=", 0, "", ""},
        // A malformed field gives nothing past where it breaks.
        {d + "size=3 filename*=''x", 0, "", ""},
        {"Content-Type: application/pdf; name*=''r.pdf", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Found f = Find(c.field);
        EXPECT_EQ(f.result, c.result);
        EXPECT_EQ(f.bytes, c.bytes);
        EXPECT_EQ(f.charset, c.charset);
    }
    EXPECT_EQ(Find("Content-Type: application/pdf; name*=''r.pdf", "name").bytes, "r.pdf");
}

TEST(FindExtendedParameter, StaysInsideItsBuffers) {
    // A charset name too long to keep is dropped.
    Found f = Find("Content-Disposition: a; filename*=" + std::string(100, 'c') + "''x");
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.bytes, "x");
    EXPECT_EQ(f.charset, "");
    // The value is cut to the capacity.
    f = Find("Content-Disposition: a; filename*=''abcdefgh", "filename", 5);
    EXPECT_EQ(f.bytes, "abcd");
    EXPECT_EQ(Find("Content-Disposition: a; filename*=''ab", "filename", 1).result, 0);
}

TEST(ExtendedForm, NamesTheForm) {
    bool encoded = false;
    EXPECT_EQ(ExtendedForm("name*", "name", encoded), 0);
    EXPECT_TRUE(encoded);
    EXPECT_EQ(ExtendedForm("NAME*0", "name", encoded), 1);
    EXPECT_FALSE(encoded);
    EXPECT_EQ(ExtendedForm("name*12*", "name", encoded), 13);
    EXPECT_TRUE(encoded);
    EXPECT_EQ(ExtendedForm("name*999", "name", encoded), 1000);
    for (const char* other : {"name", "name*1000", "name*-1", "name*1**", "nam*", "names*", "name* "})
        EXPECT_EQ(ExtendedForm(other, "name", encoded), -1) << other;
}

}  // namespace
}  // namespace mimex
