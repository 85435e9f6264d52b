// The startup line about a local Linux firewall, read from files under a
// fake root.
#include "server/app/firewall.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace bw {
namespace {

namespace fs = std::filesystem;

class FirewallHint : public ::testing::Test {
protected:
    // The process ID in the name keeps test processes running at the same time apart. Clearing
    // first removes what an aborted run with the same ID left.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("bw-fw-root-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    // Replaces the whole file, so no case sees the previous one's settings. The temporary stream
    // closes at the end of the statement, which puts the text on disk before the hint is read.
    void write(const std::string& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << text;
    }
    fs::path root_;
};

TEST_F(FirewallHint, UfwByItsEnabledSetting) {
    // The value may be quoted and in either case, and the last setting wins: yes followed by no
    // counts as off.
    static const struct {
        const char* conf;
        bool active;
    } cases[] = {
        {"ENABLED=yes\n", true},
        {"# comment\nENABLED=no\nLOGLEVEL=low\n", false},
        {"  ENABLED = \"yes\"\n", false},  // ufw writes no blanks around '='
        {"ENABLED=\"yes\"\n", true},
        {"ENABLED=YES\n", true},
        {"ENABLED=yes\nENABLED=no\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write("etc/ufw/ufw.conf", c.conf);
        const auto hint = local_firewall_hint(root_, 8000);
        EXPECT_EQ(hint.has_value(), c.active) << c.conf;
        if (hint) {
            // The range covers the given port and the next one, written with a colon for ufw and a
            // hyphen for firewalld.
            EXPECT_NE(hint->find("sudo ufw allow 8000:8001/tcp"), std::string::npos) << *hint;
        }
    }
}

TEST_F(FirewallHint, FirewalldByAPidFileOfALiveProcess) {
    EXPECT_FALSE(local_firewall_hint(root_, 9000)) << "nothing active";
    write("run/firewalld.pid", "4242\n");
    EXPECT_FALSE(local_firewall_hint(root_, 9000)) << "a stale PID file";
    // A process counts as alive when its directory exists under the fake root's proc, so no real
    // process is needed.
    fs::create_directories(root_ / "proc/4242");
    const auto hint = local_firewall_hint(root_, 9000);
    ASSERT_TRUE(hint);
    EXPECT_NE(hint->find("sudo firewall-cmd --permanent --add-port=9000-9001/tcp"), std::string::npos) << *hint;
    EXPECT_NE(hint->find("9000-9001"), std::string::npos);
}

}  // namespace
}  // namespace bw
