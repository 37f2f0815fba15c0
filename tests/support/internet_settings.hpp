// The current user's proxy settings, for tests that set them or depend on them. All programs of a run share
// one user's registry, so each such program takes the CTest lock "internet_settings" (with_internet_settings
// in tests/CMakeLists.txt) and restores what it changed, which this fixture does at its end.
//
//     test::InternetSettings settings;
//     settings.setManualProxy("127.0.0.1:3128");
//
//     test::PacServer pac("pac", "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:3128'; }");
//     settings.setAutoConfigUrl(pac.url());
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/python_peer.hpp"

namespace test {

inline constexpr const wchar_t* kInternetSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr const wchar_t* kConnectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// One registry value of the current user, as it was, and put back when this ends.
class SavedRegistryValue {
public:
    SavedRegistryValue(const wchar_t* key, const wchar_t* name) : key_(key), name_(name) {
        DWORD size = 0;
        if (RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_ANY | RRF_NOEXPAND, &type_, nullptr, &size) !=
            ERROR_SUCCESS) {
            return;
        }
        bytes_.emplace(size);
        if (RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_ANY | RRF_NOEXPAND, &type_, bytes_->data(),
                         &size) != ERROR_SUCCESS) {
            ADD_FAILURE() << "Cannot read a registry value to restore it";
        }
    }

    ~SavedRegistryValue() {
        if (bytes_) {
            write(key_, name_, type_, bytes_->data(), static_cast<DWORD>(bytes_->size()));
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
        }
    }

    SavedRegistryValue(const SavedRegistryValue&) = delete;
    SavedRegistryValue& operator=(const SavedRegistryValue&) = delete;

    static void write(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, data, size);
        EXPECT_EQ(status, ERROR_SUCCESS) << "Cannot write a registry value";
    }

private:
    const wchar_t* const key_;
    const wchar_t* const name_;
    DWORD type_ = REG_NONE;
    std::optional<std::vector<BYTE>> bytes_;
};

// Sets the per-user proxy settings for as long as it lives, then puts back what was there. It starts by
// switching the manual proxy off and automatic discovery (auto-detection and script) off, so that a test
// sees only what it sets.
class InternetSettings {
public:
    InternetSettings() {
        disableManualProxy();
        setConnection(kDirect, "");
    }
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    // The values that the system's browser settings write: "ProxyEnable" 1 and "ProxyServer", such as
    // "host:3128" or "http=a:1;https=b:2".
    void setManualProxy(const std::string& server) {
        const DWORD enabled = 1;
        SavedRegistryValue::write(kInternetSettingsKey, L"ProxyEnable", REG_DWORD, &enabled, sizeof enabled);
        const std::wstring wide(server.begin(), server.end());
        const DWORD bytes = static_cast<DWORD>(wide.size() + 1) * DWORD{sizeof(wchar_t)};
        SavedRegistryValue::write(kInternetSettingsKey, L"ProxyServer", REG_SZ, wide.c_str(), bytes);
    }

    void disableManualProxy() {
        const DWORD disabled = 0;
        SavedRegistryValue::write(kInternetSettingsKey, L"ProxyEnable", REG_DWORD, &disabled,
                                  sizeof disabled);
    }

    // Automatic discovery through a script at this URL, without auto-detection.
    void setAutoConfigUrl(const std::string& url) { setConnection(kDirect | kAutoConfigUrl, url); }

    // Auto-detection alone, as a new user profile has it.
    void setAutoDetect() { setConnection(kDirect | kAutoDetect, ""); }

private:
    // The flags of the connection settings record.
    static constexpr std::uint32_t kDirect = 1;
    static constexpr std::uint32_t kAutoConfigUrl = 4;
    static constexpr std::uint32_t kAutoDetect = 8;
    static constexpr std::uint32_t kVersion = 0x46;

    // The record that the browser settings keep in "DefaultConnectionSettings": a version, a change counter
    // and the flags, then the manual proxy, its bypass list and the script URL, each as a length and its
    // bytes, then fields that we leave zero.
    void setConnection(std::uint32_t flags, const std::string& url) {
        std::vector<BYTE> record;
        const auto add = [&record](std::uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<BYTE>(value >> shift));
        };
        const auto addText = [&](const std::string& text) {
            add(static_cast<std::uint32_t>(text.size()));
            record.insert(record.end(), text.begin(), text.end());
        };
        add(kVersion);
        add(++changes_);
        add(flags);
        addText("");
        addText("");
        addText(url);
        record.resize(record.size() + 32);
        SavedRegistryValue::write(kConnectionsKey, L"DefaultConnectionSettings", REG_BINARY, record.data(),
                                  static_cast<DWORD>(record.size()));
    }

    // Saved before the constructor changes anything, and restored at the end.
    SavedRegistryValue proxyEnable_{kInternetSettingsKey, L"ProxyEnable"};
    SavedRegistryValue proxyServer_{kInternetSettingsKey, L"ProxyServer"};
    SavedRegistryValue connection_{kConnectionsKey, L"DefaultConnectionSettings"};
    std::uint32_t changes_ = 0;
};

// Debian's python3 serving one proxy script over HTTP on 127.0.0.1, at a port of the system's choice, until
// it ends. Each server of a program needs its own name.
class PacServer {
public:
    PacServer(std::string name, const std::string& script)
        : name_(std::move(name)), peer_(name_, kServerScript, name_) {
        writeFile(name_ + ".pac", script);
        port_ = peer_.awaitFile("port");
    }

    ~PacServer() { peer_.signal("done"); }
    PacServer(const PacServer&) = delete;
    PacServer& operator=(const PacServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + port_ + "/" + name_ + ".pac"; }

    // How many times the script was fetched so far.
    int fetches() const { return std::stoi("0" + readFile(name_ + ".fetches")); }

private:
    // Usage: NAME. Serves NAME.pac to every GET until NAME.done appears, counting them in NAME.fetches.
    static constexpr const char* kServerScript = R"(
import http.server, os, sys, threading, time

name = sys.argv[1]
fetches = 0

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        global fetches
        with open(name + '.pac', 'rb') as f:
            body = f.read()
        self.send_response(200)
        self.send_header('Content-Type', 'application/x-ns-proxy-autoconfig')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        fetches += 1
        publish('fetches', str(fetches))

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
publish('port', str(server.server_address[1]))
deadline = time.monotonic() + 100
while not os.path.exists(name + '.done') and time.monotonic() < deadline:
    time.sleep(0.01)
server.shutdown()
)";

    const std::string name_;
    PythonPeer peer_;
    std::string port_;
};

}  // namespace test
