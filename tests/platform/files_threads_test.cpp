#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "platform/files.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// While the saves run, another thread keeps swapping the settings file for a link to a file
// outside the card and back, each swap one atomic rename. The outside file is never written.
TEST(FilesThreads, SwappingInALinkNeverLetsASaveOut) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "walking part by part" : "openat2");
        testsupport::freshState();
        const std::string root = testsupport::makeTempDir("files-swap");
        const std::string card = root + "/card", outside = root + "/outside.txt";
        fs::create_directories(card);
        std::ofstream(outside) << "outside, not to be touched";
        platform::setStorageCardFolder(card);
        platform::forceCardWalkForTests(walk);

        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (int i = 0; !stop.load(); ++i) {
                const std::string staged = card + "/staged" + std::to_string(i);
                if (i % 2)
                    std::ofstream(staged) << "____";
                else
                    fs::create_symlink(outside, staged);
                std::rename(staged.c_str(), (card + "/tzSET.DAT").c_str());
            }
        });
        int saved = 0, refused = 0;
        const uint8_t data[] = {'U', 'A', '3', '1'};
        // Both outcomes are needed to show a race; a loaded machine may take longer to give them.
        const auto deadline = std::chrono::steady_clock::now() + testsupport::kPatience;
        for (int i = 0; i < 20000 || ((saved == 0 || refused == 0) &&
                                      std::chrono::steady_clock::now() < deadline);
             ++i) {
            std::string why;
            platform::rewriteCardFile("\\Storage Card\\tzSET.DAT", data, 4, &why) ? ++saved
                                                                                  : ++refused;
        }
        stop = true;
        swapper.join();
        platform::forceCardWalkForTests(false);

        EXPECT_EQ(readFile(outside), "outside, not to be touched");
        // Both outcomes happened, so the swaps really raced the saves.
        EXPECT_GT(saved, 0);
        EXPECT_GT(refused, 0);
    }
}

} // namespace
