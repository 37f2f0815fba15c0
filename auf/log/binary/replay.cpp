// Replay: a binary log's lines sent on their way again, through a factory's chains.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "auf/call.hpp"
#include "auf/lifecycle/log.hpp"
#include "auf/log/binary/binary_appender.hpp"
#include "auf/log/binary/decoder.hpp"
#include "auf/log/binary/reader_layers.hpp"
#include "auf/log/core/router.hpp"
#include "auf/log/factory.hpp"
#include "auf/mutex.hpp"
#include "auf/random.hpp"
#include "auf/transport.hpp"
#include "qel/file.hpp"
#include "qel/path.hpp"

namespace auf {
namespace {

using namespace internal::binlog;
using internal::LogOptionValues;
using internal::ReplayLogValues;

// kInvalidFile, with the error set and logged, when the log cannot be opened for reading.
void* openLog(const qel::Path& path, qel::FileError& error) {
    void* const file =
        qel::fileOpen(path, qel::FS_SHARED_FILE, qel::FOM_OPEN_EXISTING | qel::FOA_READONLY, error);
    if (file == qel::kInvalidFile) {
        AUF_LOG(g_aufLog, LL_Warning, "Failed to open log file %i : %s", error, path.stringValue());
    }
    return file;
}

// Stands for a pool of the log, so that its lines show that pool's description. It runs nothing.
class FakeThreadPoolTransport final : public ThreadPoolTransport {
public:
    explicit FakeThreadPoolTransport(const char* description)
        : ThreadPoolTransport("FakeThreadPoolTransport") {
        setShortDescString(description);
    }

    // Without memory for a message no call can be posted here, which leaves the methods below
    // nothing to do.
    void* allocMsgMem(unsigned char /*type*/, std::size_t /*size*/, void*& /*handle*/) override {
        return nullptr;
    }
    void post(void* /*handle*/) override {}
    bool dispatchOne(IDispatcher* /*dispatcher*/) override { return false; }
    unsigned readResetAllocFails() override { return 0; }
    void abandon(void* /*handle*/) override {}
};

using FakePool = IntrusivePtr<FakeThreadPoolTransport>;
using FakePools = std::vector<FakePool>;

// A component does not copy its description or instance name, and a factory keeps its components for as long
// as it lives; so these copies stay until the process ends, each distinct text once.
const char* keptText(std::string_view text) {
    static UncheckedMutex mutex{"Replayed component texts"};
    // Allocated and never destroyed, so the texts also outlast the destructors of static objects.
    // The nodes of a set do not move: a pointer from c_str() stays valid as more texts come, even
    // for a short text stored inside its string object, which a growing vector would move.
    static auto* const texts = new std::set<std::string, std::less<>>;
    const std::lock_guard lock(mutex);
    // For a text that is already there emplace() adds nothing and returns the first copy, so
    // replaying the same log again takes no more memory here.
    return texts->emplace(text).first->c_str();
}

// `description` becomes a string_view and must not be null. `instance` may be null or empty, and
// then no instance name is set.
LogComponent* defineComponent(LogFactory& factory, const char* name, const char* instance,
                              const char* description, bool safe) {
    LogComponent* const component =
        factory.components().instantiate(name, keptText(description), nullptr, safe);
    if (instance && *instance) component->setInstanceName(keptText(instance));
    return component;
}

// What the definitions of a stream have made so far.
struct ReplayTables {
    // The keys are the numbers that the stream uses, not ids of this process; ReplaySink::line()
    // translates them. A later definition of a number holds for the lines after it.
    std::map<unsigned, LogComponent*> components;
    std::map<unsigned, FakePool> pools;
    // Lines already dispatched may still be queued with the id of a replaced pool, so that pool
    // must outlive its entry in `pools`.
    FakePools everyPool;  // with those that a later definition of the same index replaced
};

// Sends what the decoder reads into a factory.
class ReplaySink : public RecordSink {
public:
    ReplaySink(LogFactory& factory, ReplayTables& tables) : factory_(factory), tables_(tables) {}

    void defineComponent(unsigned id, const char* name, const char* instance, const char* description,
                         bool safe, bool resetLevel) override {
        // Qualified, because this method hides the free function of the same name.
        LogComponent* const component = auf::defineComponent(factory_, name, instance, description, safe);
        if (resetLevel) component->setLevel(0);
        tables_.components[id] = component;
    }

    void defineThreadPool(unsigned index, const char* description) override {
        FakePool& pool = tables_.pools[index];
        // This drops the map's reference to an earlier pool of that index; the one in everyPool
        // keeps it alive.
        pool = makeIntrusive<FakeThreadPoolTransport>(description);
        tables_.everyPool.push_back(pool);
    }

    // The object is an address taken from the log. It is passed on as a key and must not be
    // dereferenced, as nothing in this process need live there.
    void nameObject(const void* object, const char* name) override { factory_.setObjectName(object, name); }
    void clearObjectName(const void* object) override { factory_.clearObjectName(object); }

    DecodeError line(const DecodedLine& line) override {
        LogLineMetaData metadata;
        metadata.timestamp = qel::localTimeFromUs(line.timeUs);
        metadata.threadId = line.threadId;
        metadata.threadPoolId = kNoThreadPoolId;
        // Index 0 stands for a line from no pool. Any other one becomes the id of its fake pool:
        // if index 2 was defined and that pool got id 57 here, the line goes out with 57.
        if (line.pool != 0) {
            const auto pool = tables_.pools.find(line.pool);
            if (pool == tables_.pools.end()) return DecodeError::kBadThreadPool;
            metadata.threadPoolId = pool->second->threadPoolId();
        }
        metadata.strandId = line.strandId;
        // find() and not operator[], which would add a null component for an unknown number. Both
        // lookups come before dispatch(), so a line with a bad number is not sent at all.
        const auto component = tables_.components.find(line.component);
        if (component == tables_.components.end()) return DecodeError::kBadComponent;
        metadata.component = component->second;
        metadata.object = line.object;
        metadata.level = line.level;
        metadata.flags = line.linesWereLost ? LogLineMetaData::kLinesWereLost : 0;
        metadata.line = line.sourceLine;
        factory_.dispatch(metadata, line.key, line.format, line.args);
        // Reached only by lines that were really sent, which keeps FirstPassSink's counting in
        // step with the stream being written.
        dispatched(metadata);
        return DecodeError::kNone;
    }

    virtual ~ReplaySink() = default;
    ReplaySink(const ReplaySink&) = delete;
    ReplaySink& operator=(const ReplaySink&) = delete;

protected:
    virtual void dispatched(const LogLineMetaData& /*line*/) {}

private:
    LogFactory& factory_;
    ReplayTables& tables_;
};

// The first pass of a replay newest first, which writes the lines to a reversible stream. That stream numbers
// components and pools anew, in the order of their first use, and defines each before its first line, which
// is the last to be read backwards: so this notes the numbers that the second pass will meet.
class FirstPassSink final : public ReplaySink {
public:
    using ReplaySink::ReplaySink;

    // Those of the stream that was written, for the second pass into `target`.
    ReplayTables tablesFor(LogFactory& target, const FakePools& pools) const {
        ReplayTables tables;
        unsigned id = 0;
        for (const LogComponent* component : components_) {
            // Numbers start at 1 and follow the first use: lines of components B, A, B give B
            // number 1 and A number 2. The components are made anew in `target`, since those noted
            // here belong to the factory of the first pass.
            tables.components[++id] =
                auf::defineComponent(target, component->name(), component->instanceName(),
                                     component->description(), component->isSafe());
        }
        unsigned index = 0;
        for (const unsigned poolId : poolIds_) {
            for (const FakePool& pool : pools) {
                // The pools, unlike the components, are taken over as they are, so each keeps its
                // id and description in the second pass. Index 0 stays free, as it means no pool.
                if (pool->threadPoolId() == poolId) tables.pools[++index] = pool;
            }
        }
        return tables;
    }

private:
    void dispatched(const LogLineMetaData& line) override {
        // The set tells whether a component is new, and the vector keeps the order of first use,
        // which a set sorted by address would lose.
        if (seenComponents_.insert(line.component).second) components_.push_back(line.component);
        if (line.threadPoolId != kNoThreadPoolId && seenPools_.insert(line.threadPoolId).second) {
            poolIds_.push_back(line.threadPoolId);
        }
    }

    std::set<const LogComponent*> seenComponents_;
    std::vector<const LogComponent*> components_;
    std::set<unsigned> seenPools_;
    std::vector<unsigned> poolIds_;
};

void logDecodeError(const BinaryLogDecoder::Progress& progress) {
    switch (progress.error) {
    // Nothing to log, so decode() can call this after success too.
    case DecodeError::kNone: break;
    case DecodeError::kBadSyncByte: AUF_LOG(g_aufLog, LL_Error, "Bad marker byte encountered"); break;
    case DecodeError::kBadMarker:
        AUF_LOG(g_aufLog, LL_Error, "Bad message id encountered: %d", progress.detail);
        break;
    case DecodeError::kBadThreadPool: AUF_LOG(g_aufLog, LL_Error, "Bad thread pool id encountered"); break;
    case DecodeError::kBadComponent: AUF_LOG(g_aufLog, LL_Error, "Bad log component id encountered"); break;
    case DecodeError::kUnknownArgType:
        AUF_LOG(g_aufLog, LL_Error, "Unknown type in binary log: %i", progress.detail);
        break;
    case DecodeError::kTooManyArgs:
        AUF_LOG(g_aufLog, LL_Error, "Too many arguments in binary log: %i", progress.detail);
        break;
    case DecodeError::kNoTerminator: AUF_LOG(g_aufLog, LL_Error, "No string terminator found"); break;
    case DecodeError::kTruncated: AUF_LOG(g_aufLog, LL_Error, "Unexpected end of file in binary log"); break;
    case DecodeError::kRecordTooLong: AUF_LOG(g_aufLog, LL_Error, "Record too long in binary log"); break;
    }
}

// Reads the header from the source, byte by byte once the signature is in, so that no byte behind it is
// taken.
bool readHeader(LogReaderLayer& source, StreamHeader& header) {
    // The signature and the version character, 5 bytes. A source shorter than that is no binary
    // log.
    std::vector<std::byte> bytes(kSignature.size() + 1);
    if (readFully(source, bytes.data(), static_cast<unsigned>(bytes.size())) !=
        static_cast<int>(bytes.size())) {
        AUF_LOG(g_aufLog, LL_Error, "Bad file signature");
        return false;
    }
    while (true) {
        switch (parseHeader(bytes, header)) {
        case HeaderResult::kOk:
            if (header.isNewer) {
                AUF_LOG(g_aufLog, LL_Warning,
                        "Log file version is newer than known version for decoder. Decoding might fail.");
            }
            return true;
        case HeaderResult::kBadSignature: AUF_LOG(g_aufLog, LL_Error, "Bad file signature"); return false;
        // One byte more each time, until parseHeader() is content: a header of kHeaderSize bytes
        // takes the first 5 and then 4 single reads. The next byte of the source is then the first
        // one for the layers.
        case HeaderResult::kNeedMore:
            bytes.emplace_back();
            if (readFully(source, &bytes.back(), 1) != 1) {
                AUF_LOG(g_aufLog, LL_Error, "Bad file signature");
                return false;
            }
        }
    }
}

std::unique_ptr<LogReaderLayer> withLayers(std::unique_ptr<LogReaderLayer> source, const StreamHeader& header,
                                           const ReplayLogValues& options) {
    // The order matters: the text form is undone first, then the encryption, and the inflating
    // comes last. Flags 0x7 give an inflating reader over a decrypting one over a base64 one over
    // the source. With none of the flags the source itself is returned, and so can still be sized
    // and sought.
    if (header.has(kBase64)) source = createBase64Reader(std::move(source));
    // In a version 1 stream the flag adds no layer, and the key in the options is not used.
    if (header.has(kEncrypted) && header.version != kVersion1) {
        source = createDecryptReader(std::move(source), options.keyFormat, options.key);
    }
    if (header.has(kDeflate)) source = createInflateReader(std::move(source));
    return source;
}

// A temporary file of its own, deleted when this goes.
class TemporaryFile {
public:
    TemporaryFile() {
        // A failure here or below leaves no usable path, which users have to check with isGood().
        // The file itself is not created here, only its name.
        if (qel::pathInitFromLocation(path_, qel::PL_TEMP_DIR) != qel::FE_NONE) return;
        char name[24];
        // The prefix, 16 hexadecimal digits and the terminator take 21 of the 24 bytes. The random
        // number keeps replays that run at the same time out of each other's files.
        std::snprintf(name, sizeof name, "tmp-%016" PRIx64, randomUInt64());
        if (!path_.appendComp(name, "tmp")) path_.reset();
    }
    ~TemporaryFile() {
        if (path_.isGood()) qel::fileDelete(path_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const qel::Path& path() const { return path_; }

private:
    qel::Path path_;
};

struct DetachedFactoryDeleter {
    // A detached factory has its own way of being destroyed, so a plain unique_ptr, which calls
    // delete, will not do.
    void operator()(LogFactory* factory) const { LogFactory::destroyDetachedInstance(factory); }
};

// One object replays one log. It gathers the fake pools of every pass and lets go of them only in
// its destructor, after the last line was dispatched.
class Replay {
public:
    Replay(LogFactory& target, const ReplayLogValues& options) : target_(target), options_(options) {}

    // The pools stay until the lines that were queued for the log thread meanwhile have been delivered, since
    // those show them by their ids. Without a log thread every line has been delivered already.
    ~Replay() {
        if (pools_.empty()) return;
        const auto pools = std::make_shared<FakePools>(std::move(pools_));
        bool posted = false;
        const bool hasThread = target_.router().withThread([&](AsyncTraceThread& thread) {
            // The posted call does nothing when it runs; it only holds a reference to the pools.
            // It queues behind the lines dispatched before it, so its reference is dropped after
            // they have been delivered.
            posted = tryPost(thread.transport(), [pools] {});
            if (!posted) thread.transport().readResetAllocFails();
        });
        // The local `pools` still holds them while flush() waits and releases them when the
        // destructor ends.
        if (hasThread && !posted) target_.flush();  // A full queue: wait for the lines instead.
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // FE_OTHER when the stream cannot be read to its end.
    qel::FileError run(std::unique_ptr<LogReaderLayer> source) {
        StreamHeader header;
        // The header has to be read from the bare source, before any layer is put on top, since it
        // is what names the layers.
        if (!readHeader(*source, header)) return qel::FE_OTHER;
        const std::unique_ptr<LogReaderLayer> reader = withLayers(std::move(source), header, options_);
        ReplayTables tables;
        // Such a stream can only be read forwards, though its lines are wanted newest first, so it
        // takes two passes. Flags with 0x20000 alone come here; with 0x60000 the stream is
        // reversible as well, and one pass is enough.
        if (header.has(kNewestFirst) && !header.has(kReversible) && header.version != kVersion1) {
            return newestFirst(*reader, header, tables);
        }
        ReplaySink sink(target_, tables);
        return decode(*reader, header, sink, tables);
    }

private:
    qel::FileError decode(LogReaderLayer& reader, const StreamHeader& header, ReplaySink& sink,
                          ReplayTables& tables) {
        BinaryLogDecoder decoder(header, sink);
        BinaryLogDecoder::Progress failure;
        const bool decoded = decodeStream(reader, header, decoder, failure);
        logDecodeError(failure);
        // Also after a failure, as the lines before it were dispatched and may still be queued.
        // After a first pass this keeps its pools, whose ids the second pass uses again.
        pools_.insert(pools_.end(), tables.everyPool.begin(), tables.everyPool.end());
        return decoded ? qel::FE_NONE : qel::FE_OTHER;
    }

    // Forward into a reversible stream of a detached factory, then that backwards into the target.
    qel::FileError newestFirst(LogReaderLayer& reader, const StreamHeader& header, ReplayTables& tables) {
        // Declared first and so destroyed last, when the appender and the reader are gone and the
        // handle is closed. Some systems refuse to delete a file that is open.
        const TemporaryFile file;
        if (!file.path().isGood()) return qel::FE_OTHER;
        LogOptionValues values;
        // Without compression, encoding or encryption the second pass needs no layers above the
        // file, and can ask it for its size and seek in it, which a transforming layer refuses.
        values.compression = kLogCompressionNone;
        values.encoding = 0;
        values.encryption = 0;
        values.reverseOrder = true;
        // The second pass opens a single file, so all lines have to stay in one: the limit is the
        // largest 32-bit value, and no rotations are kept.
        values.maxSize = UINT32_MAX;
        values.maxRotations = 0;

        // Outlives the block below, at whose end the detached factory and its components are
        // destroyed.
        ReplayTables written;
        {
            const std::unique_ptr<LogFactory, DetachedFactoryDeleter> detached(
                LogFactory::createDetachedInstance());
            const IntrusivePtr<ILogAppender> appender =
                internal::createBinaryFileLogAppender(file.path(), values, true);
            if (!appender) return qel::FE_OTHER;
            detached->addFilter(createObjectNameFilter(), kLogInstallLockFree);
            InstalledLogAppender* const installed = detached->addAppender(appender, kLogInstallLockFree);
            FirstPassSink sink(*detached, tables);
            const qel::FileError error = decode(reader, header, sink, tables);
            // Removed before it is closed, so that no line can reach a closed appender, and closed
            // before the file is opened again for reading. Both happen on a failed pass too, ahead
            // of the check of `error`.
            detached->removeAppender(installed);
            appender->ILogAppender_close();
            if (error != qel::FE_NONE) return error;
            // This has to happen while the detached factory still exists, because the sink holds
            // bare pointers to its components and reads their names and descriptions here.
            written = sink.tablesFor(target_, tables.everyPool);
        }

        qel::FileError error = qel::FE_NONE;
        void* const handle = openLog(file.path(), error);
        if (handle == qel::kInvalidFile) return qel::FE_OTHER;
        const std::unique_ptr<LogReaderLayer> temporary = createFileReader(handle);
        StreamHeader reversible;
        // `written` is already filled, unlike the empty tables of a single pass: going backwards,
        // the lines come before the definitions that they need.
        ReplaySink sink(target_, written);
        // A temporary stream that does not read backwards is refused, as its lines would reach the
        // target oldest first. The reader goes to decode() as it is, without withLayers().
        error = readHeader(*temporary, reversible) && reversible.readsBackwards()
                    ? decode(*temporary, reversible, sink, written)
                    : qel::FE_OTHER;
        // `temporary` still exists here, but a FileReader does not touch its handle when it is
        // destroyed.
        qel::fileClose(handle);
        return error;
    }

    LogFactory& target_;
    const ReplayLogValues& options_;
    FakePools pools_;
};

qel::FileError replay(LogFactory& target, std::unique_ptr<LogReaderLayer> source,
                      const IntrusivePtr<ReplayLogOptions>& options) {
    Replay replay(target, internal::replayLogValues(options.get()));
    // By the time this returns, the source and its layers are gone. The destructor of `replay`
    // runs at the end of the function and may wait there for queued lines.
    const qel::FileError error = replay.run(std::move(source));
    if (error != qel::FE_NONE) AUF_LOG(g_aufLog, LL_Warning, "Failed to parse log file");
    return error;
}

}  // namespace

qel::FileError LogFactory::replayLogFile(const qel::Path& path,
                                         const IntrusivePtr<ReplayLogOptions>& options) {
    qel::FileError error = qel::FE_NONE;
    void* const file = openLog(path, error);
    // A file that cannot be opened gives the error of the open itself, while one that cannot be
    // decoded gives FE_OTHER.
    if (file == qel::kInvalidFile) return error;
    error = replay(*this, createFileReader(file), options);
    // Only now, since the readers above the handle were destroyed inside replay().
    qel::fileClose(file);
    return error;
}

qel::FileError LogFactory::replayLogBuffer(const char* data, unsigned length,
                                           const IntrusivePtr<ReplayLogOptions>& options) {
    // Null data counts as an empty log whatever `length` says: the header read then gets 0 of its
    // 5 bytes, and the result is FE_OTHER.
    return replay(*this, createMemoryReader(data, data ? length : 0), options);
}

// The result is dropped, so a caller of this overload finds out about a failure only from the log.
void LogFactory::replayLog(const qel::Path& path) { static_cast<void>(replayLogFile(path, nullptr)); }

bool LogFactory::replayLog(const qel::Path& path, qel::FileError& error) {
    return replayLog(path, nullptr, error);
}

bool LogFactory::replayLog(const qel::Path& path, const IntrusivePtr<ReplayLogOptions>& options,
                           qel::FileError& error) {
    // `error` is overwritten on success as well, with FE_NONE. Lines sent before a failure are not
    // taken back, so false does not mean that nothing was replayed.
    error = replayLogFile(path, options);
    return error == qel::FE_NONE;
}

}  // namespace auf
