// The folders of src/ stand on each other in one direction only: a source
// may include headers of its own folder and of the folders below it.  A new
// include that points upwards (or sideways) fails here, before it can make
// two subsystems need each other to link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// Which folders each folder may include from, besides itself.
const std::map<std::string, std::set<std::string>> kBelow = {
    {"platform", {}},
    {"parser", {"platform"}},
    {"decode", {"parser", "platform"}},
    {"rebuild", {"parser", "platform"}},
    {"items", {"platform"}},
    {"engine", {"platform"}},
    {"driver", {"engine", "items", "decode", "rebuild", "parser", "platform"}},
};

TEST(Layering, EveryIncludeOfAnotherFolderPointsDownwards) {
    const fs::path src = fs::path(MIMEX_SOURCE_DIR) / "src";
    int sources = 0;
    for (const auto& folder : fs::directory_iterator(src)) {
        if (!folder.is_directory()) continue;
        const std::string name = folder.path().filename().string();
        auto allowed = kBelow.find(name);
        ASSERT_NE(allowed, kBelow.end()) << "src/" << name << " has no place in the layers";
        for (const auto& file : fs::directory_iterator(folder.path())) {
            ++sources;
            std::ifstream in(file.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                // Only the project's own headers name a folder of src/.
                if (line.rfind("#include \"", 0) != 0) continue;
                std::string header = line.substr(10, line.find('"', 10) - 10);
                size_t slash = header.find('/');
                if (slash == std::string::npos) continue;
                std::string target = header.substr(0, slash);
                if (target == name || kBelow.count(target) == 0) continue;
                EXPECT_EQ(allowed->second.count(target), 1u)
                    << "src/" << name << "/" << file.path().filename().string() << ":" << number
                    << " includes " << header;
            }
        }
    }
    EXPECT_GT(sources, 0);
}

}  // namespace
