#include "encrypted_log.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>

#include "auf/auf_log2.hpp"
#include "auf/log/factory.hpp"
#include "auf/log/file.hpp"
#include "auf/log/text.hpp"
#include "qel/path.hpp"
#include "qel/rsa.hpp"

namespace demo {
namespace {

constexpr int kLines = 3;

auf::LogComponent* g_log = auf::createLogComponent("demo.journal", "The demo's encrypted journal", true);

// Counts the lines that the replay gives back.
class LineCounter final : public auf::AbstractLogAppender {
public:
    void ILogAppender_log(const auf::LogLineMetaData&, unsigned, const char*, const auf::LogArgs&,
                          const auf::ILogContext&) override {
        lines.fetch_add(1, std::memory_order_relaxed);
    }
    void ILogAppender_flush() override {}

    std::atomic<int> lines{0};
};

std::string exportKey(qel::RSAKeyPair& pair, bool isPrivate) {
    std::size_t length = 0;
    const auto exportTo = [&](char* dst, std::size_t size) {
        return isPrivate ? pair.exportPrivateKey(qel::KeyFormat::kDer, dst, size, length)
                         : pair.exportPublicKey(qel::KeyFormat::kDer, dst, size, length);
    };
    exportTo(nullptr, 0);
    std::string key(length, '\0');
    if (!exportTo(key.data(), key.size())) key.clear();
    return key;
}

}  // namespace

bool writeAndReplayEncryptedLog() {
    qel::RSAKeyPair pair;
    if (!pair.generateKeys(2048)) return false;
    const std::string publicKey = exportKey(pair, false);
    const std::string privateKey = exportKey(pair, true);

    qel::Path path;
    if (!qel::pathFromFilename(path, "journal.ulog")) return false;
    const auto fileOptions = auf::LogFileOptions::create();
    fileOptions->setEncryption(auf::kLogEncryptionAes);
    fileOptions->setEncryptionKey(static_cast<int>(qel::KeyFormat::kDer), publicKey.data(),
                                  static_cast<unsigned>(publicKey.size()));
    fileOptions->setFormatStringMode(auf::kLogFormatStringsAlways);  // no logmap needed to read it
    const auto file = auf::createBinaryFileLogAppender(path, fileOptions);
    if (!file) return false;

    auf::LogFactory& logs = auf::LogFactory::instance();
    auf::InstalledLogAppender* const installed = logs.addAppender(file, 0, "demo.journal");
    for (int line = 1; line <= kLines; ++line) {
        AUF_LOG(g_log, auf::LL_Debug1, "Journal entry %d of %d, kept encrypted", line, kLines);
    }
    logs.removeAppender(installed);  // flushes it
    file->ILogAppender_close();

    auf::LogFactory* const replay = auf::LogFactory::createDetachedInstance();
    const auto counter = auf::makeIntrusive<LineCounter>();
    replay->addAppender(counter);
    replay->addAppender(auf::createStdoutLogAppender());
    const auto replayOptions = auf::ReplayLogOptions::create();
    replayOptions->setDecryptionKey(static_cast<int>(qel::KeyFormat::kDer), privateKey.data(),
                                    static_cast<unsigned>(privateKey.size()));
    std::printf("Replaying the encrypted journal:\n");
    const qel::FileError error = replay->replayLogFile(path, replayOptions);
    replay->flush();
    const int replayed = counter->lines.load(std::memory_order_relaxed);
    auf::LogFactory::destroyDetachedInstance(replay);
    AUF_LOG(g_log, auf::LL_Debug1, "Replayed %d of %d journal entries (error %d)", replayed, kLines,
            static_cast<int>(error));
    return error == qel::FE_NONE && replayed == kLines;
}

}  // namespace demo
