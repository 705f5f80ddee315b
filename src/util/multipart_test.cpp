/*
 * Checks MultipartWriter mostly by comparing the exact text it produces, from whole bodies to the
 * content type. Calls that return common::Error give a value that tests true on failure, so
 * ASSERT_FALSE around them expects success and EXPECT_TRUE expects a refusal.
 */
#include "util/multipart.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(Multipart, ControlAndEmptyFilePart) {
    auto w = util::MultipartWriter::New();
    ASSERT_TRUE(w.ok()) << w.error().message();
    const std::string b = w->Boundary();
    EXPECT_TRUE(std::regex_match(b, std::regex("^[0-9a-f]{60}$"))) << b;
    EXPECT_EQ(w->FormDataContentType(), "multipart/form-data; boundary=" + b);

    ASSERT_FALSE(w->CreateFormField("Control"));
    ASSERT_FALSE(w->Write(R"({"a":1})"));
    ASSERT_FALSE(w->CreateFormFile("Original", ""));
    ASSERT_FALSE(w->Close());
    // The empty file part shows as a blank line directly followed by the CR LF of the closing
    // delimiter, with no content bytes between them.
    EXPECT_EQ(w->Body(),
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"Control\"\r\n\r\n"
              "{\"a\":1}\r\n"
              "--" + b + "\r\n"
              "Content-Disposition: form-data; name=\"Original\"; filename=\"\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              "\r\n--" + b + "--\r\n");

    // Each call that would add to a closed body is refused, including a second Close.
    EXPECT_TRUE(w->Write("late"));
    EXPECT_TRUE(w->CreateFormField("late"));
    EXPECT_TRUE(w->Close());
}

TEST(Multipart, BoundariesDifferAndNamesAreEscaped) {
    auto a = util::MultipartWriter::New();
    auto b = util::MultipartWriter::New();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a->Boundary(), b->Boundary());

    ASSERT_FALSE(a->CreateFormFile("n\"x", "C:\\a\"b.png"));
    // The raw string shows the bytes as sent: the quotes gain a backslash and the single backslash
    // of the path is doubled.
    EXPECT_NE(a->Body().find(R"(name="n\"x"; filename="C:\\a\"b.png")"), std::string::npos)
        << a->Body();
}

TEST(Multipart, LineBreaksInPartHeadersAreRefused) {
    auto w = util::MultipartWriter::WithBoundary("b");
    ASSERT_TRUE(w.ok());
    for (const char* name : {"a\r\nX-Injected: 1", "a\nb", "a\rb"}) {
        EXPECT_TRUE(w->CreateFormField(name)) << name;
        EXPECT_TRUE(w->CreateFormFile("f", name)) << name;
    }
    // A refused part must leave no delimiter behind; the valid part after it then starts the body
    // normally.
    EXPECT_EQ(w->Body(), "");
    ASSERT_FALSE(w->CreateFormFile("f", "ok.png"));
    EXPECT_EQ(w->Body().find("X-Injected"), std::string::npos);
}

TEST(Multipart, GivenBoundary) {
    EXPECT_FALSE(util::MultipartWriter::WithBoundary("").ok());
    // One character over the limit of 70.
    EXPECT_FALSE(util::MultipartWriter::WithBoundary(std::string(71, 'a')).ok());
    EXPECT_FALSE(util::MultipartWriter::WithBoundary("bad\"quote").ok());
    EXPECT_FALSE(util::MultipartWriter::WithBoundary("ends ").ok());
    auto w = util::MultipartWriter::WithBoundary("a:b");
    ASSERT_TRUE(w.ok());
    // The colon is a legal boundary character but not a token character, hence the quotes here and
    // none in the body below.
    EXPECT_EQ(w->FormDataContentType(), "multipart/form-data; boundary=\"a:b\"");
    ASSERT_FALSE(w->Close());
    EXPECT_EQ(w->Body(), "--a:b--\r\n");
    auto noPart = util::MultipartWriter::WithBoundary("x");
    ASSERT_TRUE(noPart.ok());
    EXPECT_TRUE(noPart->Write("data"));
}

}  // namespace
