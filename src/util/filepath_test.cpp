/*
 * Runs one table of paths through both BaseName and Extension. The rows cover drive and UNC
 * volumes, mixed and trailing separators, and dots that belong to a directory and not to the last
 * element.
 */
#include "util/filepath.hpp"

#include <gtest/gtest.h>

namespace {

struct PathCase {
    std::string path, base, ext;
};

TEST(FilePath, BaseNameAndExtension) {
    const std::vector<PathCase> cases = {
        {"", "", ""},
        {"team.png", "team.png", ".png"},
        {"/Users/me/team.PNG", "team.PNG", ".PNG"},
        {"C:\\Users\\me\\icons\\team.png", "team.png", ".png"},
        {"C:\\docs\\report.pdf", "report.pdf", ".pdf"},
        {"C:/mixed\\sep/file.tar.gz", "file.tar.gz", ".gz"},
        {"dir/sub/", "sub", ""},
        {"dir\\sub\\\\", "sub", ""},
        {"C:", "\\", ""},
        {"C:\\", "\\", ""},
        {"C:name.txt", "name.txt", ".txt"},
        {"/", "\\", ""},
        {"\\\\server\\share", "\\", ""},
        {"\\\\server\\share\\", "\\", ""},
        {"//server/share/a.mp4", "a.mp4", ".mp4"},
        {"\\\\server\\share\\dir\\x.jpg", "x.jpg", ".jpg"},
        {"dir.d/noext", "noext", ""},
        {"dir.d\\noext", "noext", ""},
        {".hidden", ".hidden", ".hidden"},
    };
    for (const auto& c : cases) {
        // The path is added to the message because several rows share the same expected values,
        // which alone would not tell which row failed.
        EXPECT_EQ(util::BaseName(c.path), c.base) << c.path;
        EXPECT_EQ(util::Extension(c.path), c.ext) << c.path;
    }
}

}  // namespace
