// The IMAP server module in the real program (setup registers it, run loads
// it, it answers CAPABILITY), and stored mail read and filed over IMAP by
// real clients against `velmora run`: Python's imaplib through the command set (IDLE hearing of a message
// delivered over SMTP), mbsync synchronising both ways with a Maildir,
// neomutt over implicit TLS, curl's imap:// by UID, and POP3 beside IMAP on
// one mailbox. Whatever a client read whole is the stored file byte for
// byte. The clients run from tests/e2e/imap_*.py, each with a deadline.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "E2eFixture.h"
#include "foundation/SettingsCatalogue.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSkipped = 77;

// Greeting, CAPABILITY and LOGOUT over a plain socket; prints what came back.
const char* const kCapability = R"(import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)
f = s.makefile('rb')
print(f.readline().decode().strip())
s.sendall(b'a CAPABILITY\r\nb LOGOUT\r\n')
for line in f:
    print(line.decode().strip())
    if line.startswith(b'b '): break
)";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class E2eImap : public E2eFixture {
protected:
    void SetUp() override {
        E2eFixture::SetUp();
        if (HasFatalFailure()) return;
        imapPort = FreePort();
        imapsPort = FreePort();
        pop3Port = FreePort();
        ASSERT_TRUE(home.SetDword("Ports", "POP3 Port", static_cast<std::uint32_t>(pop3Port)));
        // An expunged message takes its file too, not only its rows.
        ASSERT_TRUE(home.SetDword("Preferences", "CleanUpAfterDelete", 1));
        work = home.File("client");
        fs::create_directories(work);
    }

    // A clear skip while the module is not built, a clear failure when it
    // is built but nothing answers; then alice's Inbox gets the messages
    // "one", "two" (with the word "quokka") and "three".
    void StartImapWithMail() {
        const char* build = std::getenv("VELMORA_BUILD_DIR");
        if (!build || !fs::exists(std::string(build) + "/bin/IMAP_Server.so"))
            GTEST_SKIP() << "no IMAP listener: IMAP_Server.so is not built";
        ASSERT_TRUE(home.SetDword("Ports", "IMAP Port", static_cast<std::uint32_t>(imapPort)));
        ASSERT_TRUE(home.SetDword("Ports", "IMAPS Port", static_cast<std::uint32_t>(imapsPort)));
        StartServer();
        ASSERT_TRUE(WaitForPort(imapPort, std::chrono::seconds(10)) && WaitForPort(imapsPort, std::chrono::seconds(10)))
            << "no IMAP listener on ports " << imapPort << " and " << imapsPort << "\n"
            << server.Output();
        SmtpClient client;
        Open(client);
        for (const char* subject : {"one", "two", "three"}) {
            const std::string body = std::string(subject) == "two" ? "a quokka here" : std::string("body ") + subject;
            ASSERT_EQ(Code(Transaction(client, "bob@localhost", {"alice@localhost"},
                                       "From: bob@localhost\r\nTo: alice@localhost\r\nSubject: " +
                                           std::string(subject) + "\r\n\r\n" + body)),
                      250);
        }
        EXPECT_EQ(Code(client.Command("QUIT")), 221);
        ASSERT_TRUE(WaitForMail("alice", 3)) << server.Output();
        delivered = home.InboxTexts("alice");
    }

    // A helper script under tests/e2e with its arguments; skipped when it
    // says its client is missing.
    RunResult Script(const std::string& name, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"python3", TestHome::SourcePath("tests/e2e/" + name)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv, std::chrono::seconds(90));
    }

    // Each file's bytes are one of the texts the server stored.
    void ExpectStored(const std::vector<std::string>& files, const std::vector<std::string>& stored,
                      bool lineFeeds = false) {
        for (const std::string& file : files) {
            const std::string text = TestHome::ReadFile(file);
            EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const std::string& s) {
                return text == (lineFeeds ? Replace(s, "\r\n", "\n") : s);
            })) << file << " is no stored message:\n"
                << text;
        }
    }

    std::vector<std::string> WorkFiles(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(work))
            if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path().string());
        return found;
    }

    int imapPort = 0, imapsPort = 0, pop3Port = 0;
    std::string work;
    std::vector<std::string> delivered;
};

// `velmora setup` registers the module, `velmora run` loads it, and it
// answers CAPABILITY on the configured port.
TEST_F(E2eImap, ProgramLoadsModuleAndAnswersCapability) {
    const char* build = std::getenv("VELMORA_BUILD_DIR");
    if (!build || !std::filesystem::exists(std::string(build) + "/bin/IMAP_Server.so"))
        GTEST_SKIP() << "IMAP_Server.so is not built";
    ASSERT_TRUE(home.SetDword("Ports", "IMAP Port", static_cast<std::uint32_t>(imapPort)));
    StartServer();
    ASSERT_TRUE(WaitForPort(imapPort, std::chrono::seconds(10))) << server.Output();
    const RunResult py = RunProgram({"python3", "-c", kCapability, std::to_string(imapPort)});
    ASSERT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output.rfind("* OK [CAPABILITY IMAP4rev1", 0), 0u) << py.output;
    EXPECT_NE(py.output.find("* CAPABILITY IMAP4rev1 LITERAL+"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("IDLE"), std::string::npos) << py.output;
    EXPECT_NE(py.output.find("b OK"), std::string::npos) << py.output;
}

TEST_F(E2eImap, ImaplibRunsTheCommandSetAndIdleHearsOfDelivery) {
    StartImapWithMail();
    if (IsSkipped() || HasFatalFailure()) return;
    const RunResult r = Script("imap_commands.py", {std::to_string(imapPort), "smtp:" + std::to_string(port), work});
    EXPECT_EQ(r.status, 0) << r.output << server.Output();
    // Three read at the start, the one delivered while idling at the end.
    std::vector<std::string> stored = delivered, now = home.InboxTexts("alice");
    stored.insert(stored.end(), now.begin(), now.end());
    const std::vector<std::string> read = WorkFiles("INBOX-");
    EXPECT_EQ(read.size(), 4u) << r.output;
    ExpectStored(read, stored);
    StopServer();
}

TEST_F(E2eImap, CurlFetchesByUid) {
    StartImapWithMail();
    if (IsSkipped() || HasFatalFailure()) return;
    std::set<std::string> fetched;
    for (int uid = 1; uid <= 3; ++uid) {
        const RunResult r = RunProgram({"curl", "-sS", "--max-time", "20",
                                        "imap://alice:secret12@127.0.0.1:" + std::to_string(imapPort) +
                                            "/INBOX;UID=" + std::to_string(uid)});
        ASSERT_EQ(r.status, 0) << r.output << server.Output();
        EXPECT_EQ(std::count(delivered.begin(), delivered.end(), r.output), 1) << r.output;
        fetched.insert(r.output);
    }
    EXPECT_EQ(fetched.size(), 3u);
    StopServer();
}

TEST_F(E2eImap, MbsyncSynchronisesBothWays) {
    StartImapWithMail();
    if (IsSkipped() || HasFatalFailure()) return;
    const RunResult r = Script("imap_clients.py", {"mbsync", std::to_string(imapPort), work});
    if (r.status == kSkipped) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, 0) << r.output << server.Output();
    // The Maildir keeps line feeds.
    const std::vector<std::string> downloaded = WorkFiles("downloaded-");
    EXPECT_EQ(downloaded.size(), 3u);
    ExpectStored(downloaded, delivered, true);
    StopServer();
}

TEST_F(E2eImap, NeomuttOverImapsReadsFlagsAndMoves) {
    StartImapWithMail();
    if (IsSkipped() || HasFatalFailure()) return;
    const RunResult r = Script("imap_clients.py", {"neomutt", std::to_string(imapPort), work,
                                                   home.File(settings::kProvisionedCertificate),
                                                   std::to_string(imapsPort)});
    if (r.status == kSkipped) GTEST_SKIP() << r.output;
    EXPECT_EQ(r.status, 0) << r.output << server.Output();
    StopServer();
}

TEST_F(E2eImap, Pop3AndImapAgreeOnReadAndDeleted) {
    StartImapWithMail();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(WaitForPort(pop3Port, std::chrono::seconds(10))) << "no POP3 listener\n" << server.Output();
    const RunResult r = Script("imap_clients.py", {"pop3", std::to_string(imapPort), work, std::to_string(pop3Port)});
    EXPECT_EQ(r.status, 0) << r.output << server.Output();
    // What both deleted is gone from disk and rows alike.
    EXPECT_TRUE(WaitUntil([&] { return home.InboxFiles("alice").size() == 1; }, kDeliveryWait));
    EXPECT_EQ(home.SqlNumber("SELECT COUNT(*) FROM Mails"), 1);
    StopServer();
}

}  // namespace
