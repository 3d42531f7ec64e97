// The folders of src/ stand on each other in one direction only: a source
// may include headers of its own folder and of the folders below it, the
// ones its library links (the table is the build's own, layer_table.h).  A
// new include that points upwards (or sideways) fails here with its line,
// and the build of that library fails too, since it does not see the
// headers.
#include <gtest/gtest.h>

#include "layer_table.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(Layering, EveryIncludeOfAnotherFolderPointsDownwards) {
    const fs::path src = fs::path(MIMEX_SOURCE_DIR) / "src";
    int sources = 0;
    for (const auto& folder : fs::directory_iterator(src)) {
        if (!folder.is_directory()) continue;
        const std::string name = folder.path().filename().string();
        auto allowed = kLayers.find(name);
        ASSERT_NE(allowed, kLayers.end()) << "src/" << name << " has no place in the layers";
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
                if (target == name || kLayers.count(target) == 0) continue;
                EXPECT_EQ(allowed->second.count(target), 1u)
                    << "src/" << name << "/" << file.path().filename().string() << ":" << number
                    << " includes " << header;
            }
        }
    }
    EXPECT_GT(sources, 0);
}

}  // namespace
