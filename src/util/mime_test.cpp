#include "util/mime.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace {

// The system table is always read from the real file; the types the upload
// procedures show in their examples must come out of it.
TEST(Mime, SystemLookups) {
    util::LoadMimeTable("/etc/mime.types");
    struct Case { std::string path, type; };
    const std::vector<Case> cases = {
        {"C:\\Users\\me\\icons\\team.png", "image/png"},
        {"/Users/me/team.PNG", "image/png"},
        {"C:\\docs\\report.pdf", "application/pdf"},
        {"clip.mp4", "video/mp4"},
        {"photo.JPG", "image/jpeg"},
        {"data.unknownext", ""},
        {"noextension", ""},
        {"dir.png/noextension", ""},
        {"trailingdot.", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(util::TypeOfPath(c.path), c.type) << c.path;
}

// A table file with mixed-case extensions: the exact spelling wins over the
// lower-cased one, and the built-in entries remain underneath.
TEST(Mime, ExactThenLowerCaseAndBuiltin) {
    const std::string path = ::testing::TempDir() + "mime_test.types";
    {
        std::ofstream out(path);
        out << "# comment line\n"
               "audio/upper\tAMR\n"
               "audio/lower\tamr\n"
               "image/x-custom\tcust   # trailing comment\n"
               "application/no-extensions\n";
    }
    util::LoadMimeTable(path);
    EXPECT_EQ(util::TypeByExtension(".AMR"), "audio/upper");
    EXPECT_EQ(util::TypeByExtension(".amr"), "audio/lower");
    EXPECT_EQ(util::TypeByExtension(".Amr"), "audio/lower");
    EXPECT_EQ(util::TypeByExtension(".CUST"), "image/x-custom");
    EXPECT_EQ(util::TypeByExtension(".pdf"), "application/pdf");
    EXPECT_EQ(util::TypeByExtension(".PNG"), "image/png");
    EXPECT_EQ(util::TypeByExtension(""), "");
    EXPECT_EQ(util::TypeByExtension("."), "");
    util::LoadMimeTable(path + ".missing");
    EXPECT_EQ(util::TypeByExtension(".png"), "image/png");
    EXPECT_EQ(util::TypeByExtension(".amr"), "");
    std::remove(path.c_str());
    util::LoadMimeTable("/etc/mime.types");
}

}  // namespace
