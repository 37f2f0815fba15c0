/*
 * Prints how a proxy query answers and how long it takes, without asserting anything: first with a
 * script URL alone, then with that URL and auto-detection, then with auto-detection alone. A fresh
 * provider serves each of the three queries. The log capture opens before the first of them, and
 * its lines are printed after the last.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/system/win_http.hpp"
#include "qel/proxy.hpp"
#include "tests/support/internet_settings.hpp"
#include "tests/support/runtime.hpp"

namespace {

class Explore : public test::RuntimeTest {};
TEST_F(Explore, Pac) {
    test::LogCapture capture;
    test::InternetSettings settings;
    test::PacServer pac("pac", "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:3128'; }");
    // One server stays up for both rounds, so its fetch count is not reset between them by
    // anything here.
    for (bool autoDetect : {false, true}) {
        settings.setAutoConfigUrl(pac.url(), autoDetect);
        auto provider = qel::createProxyProvider();
        qel::ProxySettings proxy;
        // The steady clock keeps an adjustment of the system time from distorting the measured
        // wait.
        const auto start = std::chrono::steady_clock::now();
        const auto result = provider->queryProxy(proxy);
        const auto took = std::chrono::steady_clock::now() - start;
        printf("autodetect %d result %d host %s port %u took %lld ms fetches %d\n", autoDetect,
               static_cast<int>(result), proxy.host.c_str(), proxy.port,
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
               pac.fetches());
    }
    settings.setAutoDetect();
    {
        auto provider = qel::createProxyProvider();
        qel::ProxySettings proxy;
        const auto start = std::chrono::steady_clock::now();
        const auto result = provider->queryProxy(proxy);
        const auto took = std::chrono::steady_clock::now() - start;
        printf("autodetect only: result %d took %lld ms\n", static_cast<int>(result),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
    for (auto& t : capture.texts()) printf("LOG %s\n", t.c_str());
}

}  // namespace
