// TLS servers that we did not write, and the certificates that they present. The certificates are made at
// run time with Debian's openssl command, in the working folder; the test CA that issues them is trusted by
// the current user (whom tools/run_test gives each program of its own) while a TrustedTestCa exists.
//
//     const test::TestCertificates certificates("tls");
//     const test::TrustedTestCa trusted(certificates);
//     const test::TlsServer server("server", certificates.served(test::ServerCertificate::kGood));
//     ... connect to 127.0.0.1:server.port(), host name "localhost" ...
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.hpp"
#include "tests/support/linux_command.hpp"
#include "tests/support/runtime.hpp"
#include "tests/support/trusted_root.hpp"

namespace test {

// Starts "/bin/sh NAME.sh ARGUMENTS" as the Linux command NAME, with the script written to NAME.sh. The
// arguments hold no double quotes.
inline bool startShellScript(const std::string& name, std::string_view script, const std::string& arguments) {
    writeFile(name + ".sh", script);
    return startLinuxCommand(name, "/bin/sh " + name + ".sh " + arguments);
}

// Runs a script to its end: true when it succeeded.
inline bool runShellScript(const std::string& name, std::string_view script, const std::string& arguments) {
    return startShellScript(name, script, arguments) && awaitLinuxCommand(name) == 0;
}

// What a server can present.
enum class ServerCertificate {
    kGood,                    // for "localhost", issued by the test CA
    kExpired,                 // as kGood, but valid only in January 2020
    kWrongName,               // for "wrong.invalid"
    kWrongUsage,              // for client authentication only
    kSelfSigned,              // for "localhost", issued by itself
    kUnknownIssuer,           // issued by a CA that nobody trusts, which the server does not send
    kUnknownIssuerWithChain,  // the same, with the server sending that CA after it
};

// The files of a server certificate, relative to the working folder.
struct ServedCertificate {
    std::string certificate;  // PEM
    std::string key;          // PEM, unencrypted
    std::string chain;        // PEM of the certificates sent after it; empty for none
};

// A test CA and a server certificate of each kind, made in the folder NAME of the working folder: all share
// one RSA key. Each program makes its own, so that no two programs trust the same CA; a program makes them
// once (as in a testing::Environment), since making them again replaces the files under running servers.
class TestCertificates {
public:
    explicit TestCertificates(std::string name) : folder_(std::move(name)) {
        std::filesystem::create_directories(folder_);
        // The CA's name carries the time, so that each run's CA differs from those of earlier runs.
        made_ = runShellScript(folder_ + "/make", kScript, folder_ + " " + std::to_string(GetTickCount64()));
        EXPECT_TRUE(made_) << readFile(folder_ + "/make.log");
    }

    bool made() const { return made_; }

    // The test CA, in PEM.
    std::string caFile() const { return folder_ + "/ca.pem"; }
    // The certificate that a server presents, in DER.
    std::string der(ServerCertificate kind) const { return derFromPemFile(served(kind).certificate); }

    ServedCertificate served(ServerCertificate kind) const {
        const std::string key = folder_ + "/server.key";
        switch (kind) {
        case ServerCertificate::kGood: return {file("good"), key, {}};
        case ServerCertificate::kExpired: return {file("expired"), key, {}};
        case ServerCertificate::kWrongName: return {file("wrong_name"), key, {}};
        case ServerCertificate::kWrongUsage: return {file("wrong_usage"), key, {}};
        case ServerCertificate::kSelfSigned: return {file("self_signed"), key, {}};
        case ServerCertificate::kUnknownIssuer: return {file("unknown_issuer"), key, {}};
        case ServerCertificate::kUnknownIssuerWithChain:
            return {file("unknown_issuer"), key, file("unknown_ca")};
        }
        return {};
    }

private:
    std::string file(const char* stem) const { return folder_ + "/" + stem + ".pem"; }

    // Arguments: the folder, and a text that makes the CAs' names unique.
    static constexpr std::string_view kScript = R"(set -eu
cd "$1"
rm -rf ./*.db
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1"; }
ca() { # name subject
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -sha256 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
  mkdir "$1.db"
  touch "$1.db/index.txt"
  openssl rand -hex 8 >"$1.db/serial"
  printf '[ca]\ndefault_ca=ca\n[ca]\ndatabase=%s\nnew_certs_dir=%s\nserial=%s\ndefault_md=sha256\n' \
    "$1.db/index.txt" "$1.db" "$1.db/serial" >"$1.cnf"
  printf 'policy=any\nunique_subject=no\n[any]\ncommonName=supplied\n' >>"$1.cnf"
}
leaf() { # name issuer name-in-certificate usage [valid-from valid-until]
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=%s\nbasicConstraints=CA:FALSE\n' "$3" "$4" >"$1.ext"
  openssl req -new -key server.key -subj "/CN=$3" -out "$1.csr"
  openssl ca -batch -notext -config "$2.cnf" -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" \
    -extfile "$1.ext" -startdate "${5:-$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)}" \
    -enddate "${6:-$(date -u -d '+30 days' +%Y%m%d%H%M%SZ)}"
}
key server.key
ca ca "Test CA $2"
ca unknown_ca "Unknown CA $2"
leaf good ca localhost serverAuth
leaf expired ca localhost serverAuth 20200101000000Z 20200201000000Z
leaf wrong_name ca wrong.invalid serverAuth
leaf wrong_usage ca localhost clientAuth
leaf unknown_issuer unknown_ca localhost serverAuth
openssl req -x509 -new -key server.key -subj /CN=localhost -days 30 -sha256 -out self_signed.pem \
  -addext subjectAltName=DNS:localhost -addext extendedKeyUsage=serverAuth
)";

    const std::string folder_;
    bool made_ = false;
};

// The test CA, in the current user's ROOT store while this exists.
class TrustedTestCa : public TrustedRoot {
public:
    explicit TrustedTestCa(const TestCertificates& certificates)
        : TrustedRoot(derFromPemFile(certificates.caFile())) {}
};

// `openssl s_server` on 127.0.0.1, on a port of its own choice, presenting `served`. `arguments` are more
// options of s_server: for instance "-rev" (each line comes back reversed; a line "CLOSE" closes the
// connection), "-tls1_2" or "-tls1_3" (only that version), "-naccept 1" (end after one connection). The
// server ends, at the latest, after `lifetimeS` seconds, or with this object.
class TlsServer {
public:
    TlsServer(std::string name, const ServedCertificate& served, const std::string& arguments = "-rev",
              int lifetimeS = 100)
        : name_(std::move(name)) {
        std::string options = "-accept 127.0.0.1:0 -cert " + served.certificate + " -key " + served.key;
        if (!served.chain.empty()) options += " -cert_chain " + served.chain;
        if (!startShellScript(name_, kScript,
                              name_ + " " + std::to_string(lifetimeS) + " " + options + " " + arguments)) {
            return;
        }
        const std::string pid = awaitPeerFile("pid");
        if (!pid.empty()) pid_ = std::stoi(pid);
        // s_server says "ACCEPT 127.0.0.1:PORT" once it listens.
        constexpr std::string_view kListening = "ACCEPT 127.0.0.1:";
        std::string log;
        if (!eventually(
                [&] { return (log = readFile(name_ + ".log")).find(kListening) != std::string::npos; })) {
            ADD_FAILURE() << name_ << " did not listen: " << log;
            return;
        }
        port_ = std::stoi(log.substr(log.find(kListening) + kListening.size()));
    }

    // Ends the server, if it still runs, and waits for it.
    ~TlsServer() {
        if (pid_ > 0 && !std::filesystem::exists(name_ + ".status")) {
            runShellScript(name_ + "_stop", "kill $1 2>/dev/null || true\n", std::to_string(pid_));
        }
        if (pid_ > 0) awaitLinuxCommand(name_);
    }
    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    // 0 when the server did not start.
    int port() const { return port_; }

    // What the server has written so far.
    std::string log() const { return readFile(name_ + ".log"); }

private:
    std::string awaitPeerFile(const std::string& suffix) const {
        const std::string path = name_ + "." + suffix;
        if (!eventually([&] { return std::filesystem::exists(path); })) {
            ADD_FAILURE() << path << " never came: " << log();
            return {};
        }
        return readFile(path);
    }

    // Arguments: NAME, the lifetime in seconds, then those of s_server. The process id of `timeout`, whose
    // end ends the server, goes to NAME.pid.
    static constexpr std::string_view kScript = R"(name=$1
lifetime=$2
shift 2
timeout "$lifetime" openssl s_server "$@" </dev/null &
echo $! >"$name.pid.tmp"
mv "$name.pid.tmp" "$name.pid"
wait $!
)";

    const std::string name_;
    int pid_ = 0;
    int port_ = 0;
};

}  // namespace test
