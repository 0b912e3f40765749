// qvl on a pseudo-terminal against a scripted daemon: the bar redrawn in
// place, the daemon's request in bold, Ctrl-C typed on the terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <future>

#include "scripted_daemon.h"
#include "terminal_run.h"

namespace qvl::client {
namespace {

const std::string kQvl = std::string(QVL_BIN_DIR) + "/qvl";

// qvl reads the settings of a scratch folder, never the tester's own.
class QvlTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/qvl-terminal-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    unsetenv("QVL_SERVER");
    unsetenv("QVL_USER");
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    rmdir(folder_.c_str());
  }
  std::string folder_;
};

void opening(PeerLink& peer) {
  peer.greet();
  peer.readLine();  // setProtocol 5
  peer.send("OK \n");
}

TEST_F(QvlTerminal, TheBarIsRedrawnInPlaceAndTheRequestStandsOut) {
  std::string command;
  std::promise<void> halfShown;
  std::future<void> halfway = halfShown.get_future();
  ScriptedDaemon daemon([&](PeerLink& peer) {
    opening(peer);
    command = peer.readLine();
    peer.send("HINT rank 1\n199 1 VIRTUAL CD-RW writer writing 10%\n");
    peer.send("INFO Please insert a CD-RW into writer 1!\nHINT writer reserved\n");
    peer.send("HINT CD detected\nHINT blanking TOC\n");
    peer.send("HINT percentDone 50.000000\n");
    halfway.wait_for(std::chrono::seconds(20));
    // The last figure comes with the end: it is shown all the same.
    peer.send("HINT percentDone 99.000000\nOK cdrecord success\n");
  });
  TerminalRun run({kQvl, "--server", "127.0.0.1:" + std::to_string(daemon.port()), "blank"});
  EXPECT_TRUE(run.waitFor("50%")) << run.screen();
  halfShown.set_value();
  EXPECT_EQ(run.finish(), 0) << run.screen();
  daemon.join();
  const std::string& s = run.screen();
  EXPECT_EQ(command, "blank fast");
  EXPECT_NE(s.find("\r\033[KWaiting for a writer: 1 job ahead"), std::string::npos) << s;
  EXPECT_NE(s.find("\a\033[1m>>> Please insert a CD-RW into writer 1!\033[0m\r\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("Disc detected\r\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\033[KBlanking   [##########..........]  50%"), std::string::npos) << s;
  EXPECT_NE(s.find("\r\033[KBlanking   [####################]  99%"), std::string::npos) << s;
  EXPECT_NE(s.find("Done: cdrecord success\r\n"), std::string::npos) << s;
}

TEST_F(QvlTerminal, CtrlCWhileWaitingForADiscCancelsTheWait) {
  std::string received;
  ScriptedDaemon daemon([&](PeerLink& peer) {
    opening(peer);
    peer.readLine();  // blank fast
    peer.send("INFO Please insert a CD-RW!\nHINT writer reserved\n");
    received = peer.readLine();
    peer.send("ERR reservation cancelled\n");
  });
  TerminalRun run({kQvl, "--server", "127.0.0.1:" + std::to_string(daemon.port()), "blank"});
  ASSERT_TRUE(run.waitFor("Waiting for a disc")) << run.screen();
  ASSERT_TRUE(run.type("\x03"));
  // Stopped by Ctrl-C: 130, as shells count an interrupted program.
  EXPECT_EQ(run.finish(), 130) << run.screen();
  daemon.join();
  EXPECT_EQ(received, "cancel");
  EXPECT_NE(run.screen().find("Cancelling"), std::string::npos) << run.screen();
  EXPECT_NE(run.screen().find("qvl: reservation cancelled\r\n"), std::string::npos) << run.screen();
}

// A daemon that stops answering does not hold qvl against Ctrl-C.
TEST_F(QvlTerminal, CtrlCEndsAnyWait) {
  std::promise<void> asked, ended;
  std::future<void> question = asked.get_future(), end = ended.get_future();
  ScriptedDaemon daemon([&](PeerLink& peer) {
    peer.greet();
    peer.readLine();  // setProtocol 5, never answered
    asked.set_value();
    end.wait_for(std::chrono::seconds(20));
  });
  TerminalRun run({kQvl, "--server", "127.0.0.1:" + std::to_string(daemon.port()), "status"});
  ASSERT_EQ(question.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(run.type("\x03"));
  EXPECT_EQ(run.finish(), 130) << run.screen();
  ended.set_value();
  EXPECT_NE(run.screen().find("qvl: interrupted\r\n"), std::string::npos) << run.screen();
}

}  // namespace
}  // namespace qvl::client
