#include "platform/files.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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

// Each target an output may be pointed at: refused before anything is written, or, where only the
// writing can tell (a file size limit here, a full file system in the process test), refused at
// commit. Either way the target is as it was and no new file is left beside it.
TEST_F(FilesTest, OutputFilesOnlyEverReplaceRegularFilesWhole) {
    const std::string folder = root + "/out";
    fs::create_directories(folder + "/sub");
    ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", folder + "/device");
    fs::create_directories(folder + "/readonly");
    ::chmod((folder + "/readonly").c_str(), 0500);
    // Root writes in a read-only folder all the same; that row then tells nothing.
    const bool readOnlyHolds = ::access((folder + "/readonly").c_str(), W_OK) != 0;
    std::ofstream(folder + "/old.txt") << "old";
    struct Case {
        std::string target;
        const char* reason;
    } cases[] = {
        {folder + "/sub", "it is a folder"},
        {folder + "/fifo", "it is a FIFO"},
        {folder + "/device", "it is a device"},
        {folder + "/missing/x.txt", "No such file or directory"},
        {folder + "/readonly/x.txt", "Permission denied"},
    };
    for (const Case& c : cases) {
        if (c.target.find("readonly") != std::string::npos && !readOnlyHolds) continue;
        std::string error;
        EXPECT_FALSE(platform::checkOutputTarget(c.target, &error)) << c.target;
        EXPECT_EQ(error, "cannot write " + c.target + ": " + c.reason);
        platform::OutputFile out;
        EXPECT_FALSE(out.open(c.target, &error)) << c.target;
    }
    EXPECT_TRUE(fs::is_directory(folder + "/sub"));
    EXPECT_TRUE(fs::is_fifo(folder + "/fifo"));

    // Grows by appends, is put in place only at commit.
    std::string error;
    platform::OutputFile log;
    ASSERT_TRUE(log.open(folder + "/old.txt", &error)) << error;
    EXPECT_TRUE(log.append("line 1\n", 7));
    EXPECT_TRUE(log.append("line 2\n", 7));
    EXPECT_EQ(readFile(folder + "/old.txt"), "old");
    ASSERT_TRUE(log.commit(&error)) << error;
    EXPECT_EQ(readFile(folder + "/old.txt"), "line 1\nline 2\n");

    // A write that fails is kept, later appends do nothing, and commit says why.
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{}, small{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    small = limit;
    small.rlim_cur = 1024;
    ASSERT_TRUE(log.open(folder + "/old.txt", &error)) << error;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const std::string big(4096, 'x');
    EXPECT_FALSE(log.append(big.data(), big.size()));
    ::setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_FALSE(log.append("more\n", 5));
    EXPECT_FALSE(log.commit(&error));
    EXPECT_EQ(error, "cannot write " + folder + "/old.txt: File too large");
    EXPECT_EQ(readFile(folder + "/old.txt"), "line 1\nline 2\n");

    // A folder put where the target was while the file was written is not replaced.
    ASSERT_TRUE(log.open(folder + "/late", &error)) << error;
    fs::create_directories(folder + "/late");
    EXPECT_FALSE(log.commit(&error));
    EXPECT_EQ(error, "cannot write " + folder + "/late: it is a folder");
    EXPECT_TRUE(fs::is_directory(folder + "/late"));
    // Only the names made above: no new file left beside any of them.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 6);
}

// The ending that cannot wait: a log is put in place with what it holds, anything else removed,
// and a new file a killed run left beside a target goes when the next run writes that target.
TEST_F(FilesTest, ForcedEndingSettlesOutputsAndTheNextRunClearsAKilledOnes) {
    const std::string folder = root + "/out";
    fs::create_directories(folder);
    std::ofstream(folder + "/log.txt") << "old log";
    std::ofstream(folder + "/report.xml") << "old report";
    std::string error;
    platform::OutputFile log, report, done;
    ASSERT_TRUE(
        log.open(folder + "/log.txt", &error, platform::OutputFile::AtForcedEnd::putInPlace));
    ASSERT_TRUE(report.open(folder + "/report.xml", &error));
    ASSERT_TRUE(done.open(folder + "/done.txt", &error));
    log.append("line 1\n", 7);
    report.append("<half", 5);
    done.append("whole", 5);
    ASSERT_TRUE(done.commit(&error)) << error;
    platform::settleOutputsNow();
    EXPECT_EQ(readFile(folder + "/log.txt"), "line 1\n");
    EXPECT_EQ(readFile(folder + "/report.xml"), "old report");
    EXPECT_EQ(readFile(folder + "/done.txt"), "whole");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);

    // A killed run's (no such process) is removed; a running one's and other names stay.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string stale = folder + "/.log.txt." + std::to_string(gone) + "-0.tmp";
    const std::string live = folder + "/.log.txt." + std::to_string(::getpid()) + "-99.tmp";
    const std::string other = folder + "/.log.txt.old";
    for (const std::string& name : {stale, live, other}) std::ofstream(name) << "x";
    ASSERT_TRUE(platform::replaceFile(folder + "/log.txt", "new", 3, &error)) << error;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

// In a sticky folder only the owner may rename over a file: another user's is refused at the
// check before a run, not after it. Needs root to make the two users.
TEST_F(FilesTest, AnotherUsersFileInAStickyFolderIsRefusedAtTheCheck) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
    char folderName[] = "/tmp/fp-sticky-XXXXXX";
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    std::ofstream(folder + "/theirs.log") << "root's";
    ASSERT_EQ(::chmod((folder + "/theirs.log").c_str(), 0666), 0);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // As nobody: the file is writable, the folder too, but the rename would be refused.
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        std::string error, mine;
        ok = ok && !platform::checkOutputTarget(folder + "/theirs.log", &error) &&
             platform::checkOutputTarget(folder + "/mine.log", &mine);
        error += "\n";
        (void)!::write(result[1], error.data(), error.size());
        ::_exit(ok ? 0 : 1);
    }
    ::close(result[1]);
    char buffer[512] = {};
    const ssize_t got = ::read(result[0], buffer, sizeof buffer - 1);
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::remove_all(folder);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer), "cannot write " + folder +
                                       "/theirs.log: it is another user's file in a sticky "
                                       "folder, which only they may replace\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
