// The served page's inputs: the --serve address, a viewer's messages and the token file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/serve.h"

namespace {

namespace fs = std::filesystem;

TEST(ServeAddress, ReadsPortsAndTellsLoopback) {
    struct Case {
        const char* text;
        bool ok;
        const char* host = "";
        int port = 0;
        bool loopback = false;
    };
    const Case cases[] = {
        {"8080", true, "127.0.0.1", 8080, true},
        {"0", true, "127.0.0.1", 0, true},
        {"127.0.0.9:81", true, "127.0.0.9", 81, true},
        {"localhost:81", true, "localhost", 81, true},
        {"[::1]:81", true, "::1", 81, true},
        {"0.0.0.0:8080", true, "0.0.0.0", 8080, false},
        {"192.0.2.7:8080", true, "192.0.2.7", 8080, false},
        {"[2001:db8::1]:80", true, "2001:db8::1", 80, false},
        {"::1:80", false},
        {"65536", false},
        {"-1", false},
        {"80x", false},
        {"example.org:80", false},
        {"", false},
        {":80", false},
    };
    for (const Case& c : cases) {
        platform::ServeAddress address;
        std::string error;
        ASSERT_EQ(platform::parseServeAddress(c.text, &address, &error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(error.find("--serve wants [ADDR:]PORT"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(address.host, c.host) << c.text;
        EXPECT_EQ(address.port, c.port) << c.text;
        EXPECT_EQ(address.loopback, c.loopback) << c.text;
    }
}

TEST(ViewerMessage, ReadsHelloAndPenAndNothingElse) {
    platform::ViewerMessage message;
    ASSERT_TRUE(platform::parseViewerMessage("hello", &message));
    EXPECT_EQ(message.kind, platform::ViewerMessageKind::hello);
    EXPECT_EQ(message.token, "");
    ASSERT_TRUE(platform::parseViewerMessage("hello abc123", &message));
    EXPECT_EQ(message.token, "abc123");
    ASSERT_TRUE(platform::parseViewerMessage("down 160 320", &message));
    EXPECT_EQ(message.kind, platform::ViewerMessageKind::penDown);
    EXPECT_EQ(message.x, 160);
    EXPECT_EQ(message.y, 320);
    ASSERT_TRUE(platform::parseViewerMessage("up 0 479", &message));
    EXPECT_EQ(message.kind, platform::ViewerMessageKind::penUp);
    for (const char* bad : {"", "hi", "hello a b", "down 1", "down 1 2 3", "down -1 2", "up 1 x",
                            "down 65536 1", "DOWN 1 2", "down  1 2", "hellox"})
        EXPECT_FALSE(platform::parseViewerMessage(bad, &message)) << bad;
    EXPECT_FALSE(platform::parseViewerMessage("hello " + std::string(65, 'a'), &message));
    EXPECT_FALSE(platform::parseViewerMessage(
        std::string("down 1 2") + std::string(platform::kMaxViewerMessageBytes, ' '), &message));
}

TEST(ViewerMessage, TokensMatchOnlyWhole) {
    EXPECT_TRUE(platform::sameToken("abcdef", "abcdef"));
    EXPECT_FALSE(platform::sameToken("abcdef", "abcdeg"));
    EXPECT_FALSE(platform::sameToken("abcdef", "abcde"));
    EXPECT_FALSE(platform::sameToken("", "abcdef"));
    EXPECT_TRUE(platform::sameToken("", ""));
}

class TokenFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("serve-token-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        path = (folder / "token").string();
    }
    void TearDown() override { fs::remove_all(folder); }
    void write(const std::string& text, fs::perms perms) {
        std::ofstream(path) << text;
        fs::permissions(path, perms);
    }
    fs::path folder;
    std::string path;
};

TEST_F(TokenFile, MissingIsMadePrivateAndRandom) {
    std::string token, again, error;
    ASSERT_TRUE(platform::loadServeToken(path, &token, &error)) << error;
    EXPECT_EQ(token.size(), platform::kServeTokenHexDigits);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(platform::loadServeToken(path, &again, &error)) << error;
    EXPECT_EQ(again, token);
    fs::remove(path);
    ASSERT_TRUE(platform::loadServeToken(path, &again, &error)) << error;
    EXPECT_NE(again, token);
}

TEST_F(TokenFile, RefusesWhatOthersMayReadOrHoldsNoToken) {
    std::string token, error;
    write("0123456789abcdef0123\n", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(platform::loadServeToken(path, &token, &error));
    EXPECT_NE(error.find("may be read by others"), std::string::npos) << error;
    for (const char* bad : {"short\n", "two words here ok\n", ""}) {
        write(bad, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(platform::loadServeToken(path, &token, &error)) << bad;
        EXPECT_NE(error.find("holds no token"), std::string::npos) << error;
    }
    write("0123456789abcdef0123\n", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(platform::loadServeToken(path, &token, &error)) << error;
    EXPECT_EQ(token, "0123456789abcdef0123");
}

TEST(Serve, AnyAddressButLoopbackNeedsAToken) {
    platform::ServeOptions options;
    std::string error;
    ASSERT_TRUE(platform::parseServeAddress("0.0.0.0:0", &options.address, &error));
    EXPECT_FALSE(platform::startServing(options, &error));
    EXPECT_NE(error.find("need --serve-token FILE"), std::string::npos) << error;
    EXPECT_EQ(platform::servedPort(), 0);
}

} // namespace
