// DKIM through the real program: `dkim add` makes the keys, dnsmasq serves
// the TXT records it printed, a message a trusted (loopback) client sends to
// a remote exchanger arrives with an rsa-sha256 and an ed25519-sha256
// signature that python3-dkim (Debian's, in /usr/bin/python3) accepts (its dnsfunc asks the test's dnsmasq
// through dnspython), and that it rejects once one body byte changes. A
// domain whose key is damaged sends unsigned, says so once in the log and
// in `dkim list`.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "E2eFixture.h"
#include "TestPeers.h"

namespace {

// Prints one True/False per signature of the message file argv[1], the
// keys looked up on the dnsmasq at 127.0.0.1:argv[2].
const char* const kVerify = R"(
import sys, dkim, dns.resolver
resolver = dns.resolver.Resolver(configure=False)
resolver.nameservers = ['127.0.0.1']
resolver.port = int(sys.argv[2])
def txt(name, timeout=5):
    answer = resolver.resolve(name.decode().rstrip('.'), 'TXT', lifetime=timeout)
    return b''.join(answer[0].strings)
message = open(sys.argv[1], 'rb').read()
def check(i):
    try:
        return dkim.DKIM(message).verify(idx=i, dnsfunc=txt)
    except dkim.ValidationError:
        return False
print(' '.join(str(check(i)) for i in range(message.count(b'DKIM-Signature:'))))
)";

// The dnsmasq options for the TXT lines `dkim add` printed.
std::vector<std::string> TxtRecords(const std::string& output) {
    std::vector<std::string> records;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const std::size_t in_txt = line.find(". IN TXT ");
        if (in_txt == std::string::npos) continue;
        std::string option = "--txt-record=" + line.substr(0, in_txt);
        for (std::size_t open = line.find('"', in_txt); open != std::string::npos;) {
            const std::size_t close = line.find('"', open + 1);
            option += "," + line.substr(open + 1, close - open - 1);
            open = line.find('"', close + 1);
        }
        records.push_back(option);
    }
    return records;
}

class E2eDkimTest : public E2eFixture {
protected:
    void Set(const std::vector<std::string>& setting) {
        std::vector<std::string> args = {"reg", "set"};
        args.insert(args.end(), setting.begin(), setting.end());
        ASSERT_EQ(home.Velmora(args).status, 0);
    }
    std::string Verify(const std::string& message) {
        const std::string path = home.File("tmp/check.eml");
        std::ofstream(path, std::ios::binary) << message;
        const RunResult result = RunProgram({"/usr/bin/python3", "-c", kVerify, path, std::to_string(dns.Port())});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    }

    SmtpPeer exchanger;
    DnsPeer dns;
};

}  // namespace

TEST_F(E2eDkimTest, SignedMailVerifiesWithThePublishedKeysAndFailsWhenChanged) {
    const RunResult added = home.Velmora({"dkim", "add", "office.test"});
    ASSERT_EQ(added.status, 0) << added.output;
    std::vector<std::string> records = TxtRecords(added.output);
    ASSERT_EQ(records.size(), 2u) << added.output;
    // A domain whose RSA key is not a key.
    std::ofstream(home.File("dkim/broken.test.selector")) << "velmora\n";
    std::ofstream(home.File("dkim/broken.test.velmora.rsa.pem")) << "-----BEGIN PRIVATE KEY-----\nnot a key\n";
    std::filesystem::permissions(home.File("dkim/broken.test.velmora.rsa.pem"), std::filesystem::perms::owner_read |
                                                                                    std::filesystem::perms::owner_write);
    const RunResult listed = home.Velmora({"dkim", "list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.output.find("broken.test  selector velmora  NOT SIGNING\n  problem: "), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("office.test  selector velmora  rsa 2048 bits  ed25519  signing"), std::string::npos)
        << listed.output;

    ASSERT_TRUE(exchanger.Start(home.File("exchanger")));
    records.push_back("--mx-host=far.test,127.0.0.1,10");
    ASSERT_TRUE(dns.Start(home.File("dns.log"), records));
    Set({"Ports", "MX Port", "dword", std::to_string(exchanger.Port())});
    Set({"Ports", "Use Smart SMTP", "dword", "1"});
    Set({"DNS", "#1", "string", dns.Entry(), "--force"});
    StartServer();

    for (const char* domain : {"office.test", "broken.test"}) {
        SmtpClient client;
        Open(client);
        // Not an account's name: its sender is not replaced by the account's address.
        const std::string from = std::string("carol@") + domain;
        ASSERT_EQ(Code(Transaction(client, from, {"x@far.test"},
                                   "From: Alice <" + from + ">\r\nTo: X <x@far.test>\r\nSubject:  Quarterly\r\n"
                                   "\tfigures \r\nDate: Mon, 7 Dec 2026 10:00:00 +0000\r\nMessage-ID: <1@" + domain +
                                   ">\r\n\r\nHello  there \r\n..dotted line\r\n\r\n\r\n")),
                  250);
        client.Command("QUIT");
    }
    ASSERT_TRUE(WaitUntil([&] { return home.OutboxFiles().size() == 2; }, kDeliveryWait));
    Pass(1);
    ASSERT_EQ(exchanger.MessageCount(), 2);
    std::string signedMessage = exchanger.Message(1);
    std::string unsignedMessage = exchanger.Message(2);
    if (signedMessage.find("DKIM-Signature:") == std::string::npos) std::swap(signedMessage, unsignedMessage);
    EXPECT_NE(signedMessage.find("a=rsa-sha256; c=relaxed/relaxed; d=office.test; s=velmora;"), std::string::npos)
        << signedMessage;
    EXPECT_NE(signedMessage.find("a=ed25519-sha256; c=relaxed/relaxed; d=office.test; s=velmora-ed;"),
              std::string::npos);
    EXPECT_EQ(Verify(signedMessage), "True True\n");
    std::string changed = signedMessage;
    changed[changed.find("Hello")] = 'J';
    EXPECT_EQ(Verify(changed), "False False\n");

    EXPECT_EQ(unsignedMessage.find("DKIM-Signature:"), std::string::npos) << unsignedMessage;
    const std::string log = home.LogText();
    const std::size_t said = log.find("DKIM: ");
    EXPECT_NE(said, std::string::npos);
    EXPECT_NE(log.find("holds no PEM private key, the message leaves unsigned"), std::string::npos) << log;
    EXPECT_EQ(log.find("DKIM: ", said + 1), std::string::npos) << log;  // one line, not one per retry
}
