#include "platform/files.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::freshState();
        root = testsupport::makeTempDir("files");
        card = root + "/card";
        fs::create_directories(card + "/App");
        platform::setStorageCardFolder(card);
    }
    bool map(const std::string& cardPath, std::string* host = nullptr) {
        std::string ignored;
        return platform::mapStorageCardPath(cardPath, host ? host : &ignored);
    }
    std::string root, card;
};

TEST_F(FilesTest, CardPathsMapIntoTheFolder) {
    struct Case {
        const char* cardPath;
        const char* inside;
    };
    const Case cases[] = {
        {"\\Storage Card\\tzSET.DAT", "/tzSET.DAT"},
        {"\\Storage Card\\App\\tzFD_Home.exe", "/App/tzFD_Home.exe"},
        {"\\STORAGE CARD\\VELDTIMAGE.bmp", "/VELDTIMAGE.bmp"},
        {"\\Storage Card\\App/new folder\\x", "/App/new folder/x"},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_TRUE(map(c.cardPath, &host)) << c.cardPath;
        EXPECT_EQ(host, fs::canonical(card).string() + c.inside);
    }
}

TEST_F(FilesTest, PathsLeavingTheCardAreRefused) {
    const char* refused[] = {
        "\\Storage Card\\..\\secret",
        "\\Storage Card\\App\\..\\..\\secret",
        "\\Storage Card\\App/../../secret",
        "\\Storage Card\\.\\tzSET.DAT",
        "\\Storage Card\\\\etc\\passwd",
        "\\Storage Card\\/etc/passwd",
        "\\Storage Card\\C:\\x",
        "\\Storage Card\\",
        "\\Storage Card",
        "\\Storage Cards\\x",
        "C:\\Storage Card\\x",
        "\\Windows\\x",
        "/etc/passwd",
        "",
    };
    for (const char* path : refused) EXPECT_FALSE(map(path)) << path;
    EXPECT_FALSE(map(std::string("\\Storage Card\\a\0/../../x", 24)));

    platform::setStorageCardFolder("");
    EXPECT_FALSE(map("\\Storage Card\\tzSET.DAT"));
    platform::setStorageCardFolder(root + "/no-such-card");
    EXPECT_FALSE(map("\\Storage Card\\tzSET.DAT"));
}

TEST_F(FilesTest, SymlinksMustStayInsideTheCard) {
    fs::create_directories(root + "/outside");
    fs::create_directory_symlink(root + "/outside", card + "/out");
    fs::create_symlink(root + "/outside/file", card + "/dangling-out");
    fs::create_symlink("/etc/passwd", card + "/passwd");
    fs::create_directory_symlink(card + "/App", card + "/apps");
    fs::create_symlink("App/missing", card + "/dangling-in");

    EXPECT_FALSE(map("\\Storage Card\\out\\tzSET.DAT"));
    EXPECT_FALSE(map("\\Storage Card\\dangling-out"));
    EXPECT_FALSE(map("\\Storage Card\\passwd"));
    EXPECT_TRUE(map("\\Storage Card\\apps\\tzFD_Home.exe"));
    // A link whose target is missing cannot be followed safely, wherever it points.
    EXPECT_FALSE(map("\\Storage Card\\dangling-in"));

    // The card folder itself may be reached through a link.
    fs::create_directory_symlink(card, root + "/card-link");
    platform::setStorageCardFolder(root + "/card-link");
    std::string host;
    EXPECT_TRUE(map("\\Storage Card\\tzSET.DAT", &host));
    EXPECT_EQ(host, fs::canonical(card).string() + "/tzSET.DAT");
    EXPECT_FALSE(map("\\Storage Card\\out\\x"));
}

// Emulators such as qemu-user may lack openat2; the walk is then all there is.
bool haveOpenat2() {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how));
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

// The kernel checks the path while it opens: links out are refused both with openat2 and when
// walking part by part; a relative link that stays inside is followed only where openat2 can
// check it.
TEST_F(FilesTest, CardOpensRefuseEveryWayOut) {
    fs::create_directories(root + "/outside");
    std::ofstream(root + "/outside/file") << "x";
    std::ofstream(card + "/App/tzFD_Home.exe") << "x";
    fs::create_directory_symlink(root + "/outside", card + "/out");
    fs::create_symlink(root + "/outside/file", card + "/file-out");
    fs::create_symlink("../outside/file", card + "/relative-out");
    fs::create_symlink("/proc/self/root" + root + "/outside/file", card + "/magic");
    fs::create_directory_symlink("App", card + "/apps");
    ASSERT_EQ(::mkfifo((card + "/fifo").c_str(), 0644), 0);

    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walking" : "openat2");
        platform::forceCardWalkForTests(walk);
        for (const char* out : {"\\Storage Card\\out\\file", "\\Storage Card\\file-out",
                                "\\Storage Card\\relative-out", "\\Storage Card\\magic",
                                "\\Storage Card\\..\\outside\\file"}) {
            std::string why;
            EXPECT_FALSE(platform::openCardInput(out, &why)) << out;
            EXPECT_EQ(why, "it leads outside the storage card") << out;
        }
        std::string why;
        EXPECT_TRUE(platform::openCardInput("\\Storage Card\\App\\tzFD_Home.exe", &why)) << why;
        EXPECT_FALSE(platform::openCardInput("\\Storage Card\\fifo", &why));
        EXPECT_EQ(why, "not a regular file");
        EXPECT_FALSE(platform::openCardInput("\\Storage Card\\App", &why));
        EXPECT_EQ(why, "not a regular file");
        EXPECT_EQ(bool(platform::openCardFile("\\Storage Card\\apps\\tzFD_Home.exe", O_RDONLY)),
                  !walk && haveOpenat2());
    }
    platform::forceCardWalkForTests(false);
}

TEST_F(FilesTest, RewriteInPlaceCreatesOverwritesAndCuts) {
    const std::string path = card + "/tzSET.DAT";
    std::string why;
    const auto rewrite = [&](const char* text) {
        return platform::rewriteCardFile("\\Storage Card\\tzSET.DAT",
                                         reinterpret_cast<const uint8_t*>(text), std::strlen(text),
                                         &why);
    };
    ASSERT_TRUE(rewrite("UA31")) << why;
    EXPECT_EQ(readFile(path), "UA31");

    std::ofstream(path, std::ios::app) << "\nmore than four bytes";
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(rewrite("__00")) << why;
    EXPECT_EQ(readFile(path), "__00");
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    ASSERT_TRUE(rewrite("ABC")) << why;
    EXPECT_EQ(readFile(path), "ABC");
    ASSERT_TRUE(platform::rewriteCardFile("\\Storage Card\\App\\new.dat",
                                          reinterpret_cast<const uint8_t*>("x"), 1, &why))
        << why;
    EXPECT_EQ(readFile(card + "/App/new.dat"), "x");
}

TEST_F(FilesTest, RewriteFailsWhereNoFileCanBe) {
    ASSERT_EQ(::mkfifo((card + "/fifo").c_str(), 0644), 0);
    const uint8_t data[] = {'_', '_', '0', '0'};
    for (const char* cardPath : {"\\Storage Card\\App", "\\Storage Card\\missing\\tzSET.DAT",
                                 "\\Storage Card\\fifo", "\\Storage Card\\..\\x"}) {
        std::string why;
        EXPECT_FALSE(platform::rewriteCardFile(cardPath, data, 4, &why)) << cardPath;
        EXPECT_FALSE(why.empty()) << cardPath;
    }
}

TEST_F(FilesTest, ReplaceGoesOverRegularFilesOnlyAndKeepsLinks) {
    std::string error;
    const std::string data = "new picture";
    std::ofstream(root + "/real.png") << "old";
    fs::create_symlink(root + "/real.png", root + "/link.png");
    fs::create_symlink(root + "/nowhere.png", root + "/dangling.png");

    ASSERT_TRUE(platform::replaceFile(root + "/link.png", data.data(), data.size(), &error))
        << error;
    EXPECT_TRUE(fs::is_symlink(root + "/link.png"));
    EXPECT_EQ(readFile(root + "/real.png"), data);
    ASSERT_TRUE(platform::replaceFile(root + "/fresh.png", data.data(), data.size(), &error));
    EXPECT_EQ(readFile(root + "/fresh.png"), data);

    EXPECT_FALSE(platform::replaceFile(root + "/dangling.png", data.data(), data.size(), &error));
    EXPECT_NE(error.find("link to nothing"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(root + "/nowhere.png"));
    EXPECT_FALSE(platform::replaceFile(card + "/missing/x.png", data.data(), data.size(), &error));
    EXPECT_NE(error.find("missing/x.png: No such file"), std::string::npos) << error;
    // Nothing but the three names made above and the one written.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 5);
}

} // namespace
