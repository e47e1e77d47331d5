// The server against viewers on real sockets: refusals, the cap on viewers, and a viewer that
// stops reading, which must never hold up the thread that hands frames over.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/serve.h"

namespace {

// A bare viewer: the opening handshake, masked text frames out, whole frames in.
class RawViewer {
  public:
    explicit RawViewer(int port, const std::string& origin = "") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string request =
            "GET /panel HTTP/1.1\r\nHost: " + host +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
            "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
            (origin.empty() ? "http://" + host : origin) + "\r\n\r\n";
        writeAll(request);
        std::string answer;
        char c;
        while (answer.find("\r\n\r\n") == std::string::npos && readSome(&c, 1)) answer += c;
        upgraded_ = answer.starts_with("HTTP/1.1 101");
    }
    ~RawViewer() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool upgraded() const { return upgraded_; }

    void sendText(const std::string& text) {
        std::string frame = "\x81";
        if (text.size() < 126) {
            frame += static_cast<char>(0x80 | text.size());
        } else {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(text.size() >> 8);
            frame += static_cast<char>(text.size() & 0xFF);
        }
        frame += std::string(4, '\0'); // a mask of zeros leaves the bytes as they are
        writeAll(frame + text);
    }
    // The next text message, skipping binary ones; "" when the connection ended.
    std::string nextText() {
        for (;;) {
            uint8_t head[2];
            if (!readSome(head, 2)) return "";
            uint64_t size = head[1] & 0x7F;
            const int extra = size == 126 ? 2 : size == 127 ? 8 : 0;
            if (extra) {
                uint8_t bytes[8];
                if (!readSome(bytes, extra)) return "";
                size = 0;
                for (int i = 0; i < extra; i++) size = size << 8 | bytes[i];
            }
            std::string payload(size, '\0');
            if (size && !readSome(payload.data(), size)) return "";
            const int opcode = head[0] & 0x0F;
            if (opcode == 8) return "";
            if (opcode == 1) return payload;
        }
    }

  private:
    void writeAll(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    bool readSome(void* into, size_t size) {
        auto* at = static_cast<char*>(into);
        while (size > 0) {
            // A bound for a server that never answers, far above what any machine takes.
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 60000) != 1) return false;
            const ssize_t n = ::recv(fd_, at, size, 0);
            if (n <= 0) return false;
            at += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    int fd_ = -1;
    bool upgraded_ = false;
};

class Served : public ::testing::Test {
  protected:
    void start(const std::string& token = "", bool control = false) {
        platform::ServeOptions options;
        options.token = token;
        options.control = control;
        options.linkState = [] { return "connected"; };
        std::string error;
        ASSERT_TRUE(platform::startServing(options, &error)) << error;
        port = platform::servedPort();
        ASSERT_GT(port, 0);
    }
    void TearDown() override { platform::stopServing(); }
    int port = 0;
};

TEST_F(Served, AWrongTokenIsRefusedAndTheRightOneWatches) {
    start("0123456789abcdef0123");
    RawViewer wrong(port);
    ASSERT_TRUE(wrong.upgraded());
    EXPECT_EQ(wrong.nextText(), "{\"token\":true}");
    wrong.sendText("hello 0123456789abcdef0124");
    EXPECT_EQ(wrong.nextText(), "{\"refused\":\"wrong token\"}");
    EXPECT_EQ(wrong.nextText(), "");
    RawViewer right(port);
    EXPECT_EQ(right.nextText(), "{\"token\":true}");
    right.sendText("hello 0123456789abcdef0123");
    EXPECT_EQ(right.nextText(), "{\"link\":\"connected\",\"shown\":false,\"control\":false}");
}

TEST_F(Served, AtMostFourViewersWatch) {
    start();
    std::vector<std::unique_ptr<RawViewer>> viewers;
    for (int i = 0; i <= platform::kMaxViewers; i++) {
        viewers.push_back(std::make_unique<RawViewer>(port));
        EXPECT_EQ(viewers.back()->nextText(), "{\"token\":false}");
        viewers.back()->sendText("hello");
        const std::string answer = viewers.back()->nextText();
        if (i < platform::kMaxViewers)
            EXPECT_TRUE(answer.starts_with("{\"link\"")) << answer;
        else
            EXPECT_EQ(answer, "{\"refused\":\"too many viewers\"}");
    }
}

TEST_F(Served, RefusesOtherOriginsLongMessagesAndPressesWhenViewOnly) {
    start();
    EXPECT_FALSE(RawViewer(port, "http://elsewhere.example").upgraded());
    RawViewer viewOnly(port);
    viewOnly.nextText();
    viewOnly.sendText("hello");
    viewOnly.nextText();
    viewOnly.sendText("down 160 320");
    EXPECT_EQ(viewOnly.nextText(), "{\"notice\":\"view-only: the panel was not pressed\"}");
    RawViewer chatty(port);
    chatty.nextText();
    chatty.sendText("hello " + std::string(platform::kMaxViewerMessageBytes, 'a'));
    EXPECT_EQ(chatty.nextText(), "{\"refused\":\"not a viewer message\"}");
}

TEST_F(Served, AViewerThatStopsReadingNeverHoldsUpTheFrames) {
    start();
    RawViewer stalled(port);
    stalled.nextText();
    stalled.sendText("hello");
    stalled.nextText();
    // Noise does not compress: a few frames fill the socket, and the viewer reads none of them.
    // Handing frames over must go on regardless; were it to wait, this would never end.
    std::vector<uint32_t> frame(800 * 480);
    std::mt19937 noise(7);
    for (int i = 0; i < 50; i++) {
        for (uint32_t& pixel : frame) pixel = noise();
        platform::serveFrame(nullptr, frame.data(), 800, 480, nullptr, 0);
    }
    stalled.close();
}

} // namespace
