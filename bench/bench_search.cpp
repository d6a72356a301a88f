// Search figures on a year of history: 1,000,000 frames with 2 KB of recognised text each and
// 300,000 audio chunks of about 25 words, with Zipf word frequencies (SearchCorpus.h). The
// history is made once, by a fixed-seed generator, and kept (default build/bench/search-store)
// for later runs; a store of an older layout is first brought up to date as the store's opening
// would, and the time that takes is printed.
//   bench_search [--store DIR] [--queries N per kind] [--budget seconds per kind] [--frames N] [--chunks N]
//                [--layout 3: write a new store in the version-3 layout, to measure bringing it up to date]
//                [--make-only: make the store and stop, without opening it]
//                [--only TEXT: run only the query kinds whose name holds TEXT]
//                [--detail: print every query of the kinds run, with its time and hits]
#include "SearchCorpus.h"
#include "storage/AudioSearchIndex.h"
#include "storage/FrameSearchIndex.h"
#include "storage/SQLiteDatabase.h"
#include "storage/SQLiteFrameStore.h"
#include "storage/StoreEncoding.h"
#include "storage/StoreSchema.h"
#include "tests/storage/FixedKeyStore.h"
#include "tests/storage/Version3Store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <thread>

using namespace pastframe;
using pastframe::bench::SearchCorpus;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kStart = 1'735'689'600.0; // 2025-01-01
constexpr double kYear = 365.0 * 86'400;
constexpr int kBatch = 4'000;
constexpr int kGeneratorThreads = 3; // plus the writer: at most 4 busy threads, run under nice
const QString kCompleteMarker = QStringLiteral("/bench-complete-v1");

double elapsed(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Context {
    QString bundle;
    QString app;
    QString title;
    QString url;
};

Context drawContext(const SearchCorpus& corpus, std::mt19937_64& random) {
    static const char* apps[][2] = {{"org.mozilla.firefox", "Firefox"},
                                    {"com.google.Chrome", "Google Chrome"},
                                    {"code", "Code"},
                                    {"org.gnome.Terminal", "Terminal"},
                                    {"thunderbird", "Thunderbird"},
                                    {"slack", "Slack"},
                                    {"libreoffice-writer", "LibreOffice Writer"},
                                    {"org.gnome.Nautilus", "Files"},
                                    {"evince", "Document Viewer"},
                                    {"libreoffice-calc", "LibreOffice Calc"},
                                    {"gimp", "GNU Image Manipulation Program"},
                                    {"zoom", "Zoom"}};
    // Zipf over the applications too: a few are in front most of the time.
    int index = 0;
    const double u = std::uniform_real_distribution<double>(0, 1)(random);
    double sum = 0, total = 0;
    for (int i = 1; i <= int(std::size(apps)); ++i)
        total += 1.0 / i;
    for (int i = 0; i < int(std::size(apps)); ++i) {
        sum += 1.0 / (i + 1) / total;
        if (u <= sum) {
            index = i;
            break;
        }
    }
    Context context{QString::fromLatin1(apps[index][0]),
                    QString::fromLatin1(apps[index][1]),
                    corpus.words(random, 2 + int(random() % 5)),
                    {}};
    if (index < 2)
        context.url = QStringLiteral("https://www.%1.com/%2/%3")
                          .arg(corpus.word(200 + int(random() % 5000)), corpus.word(corpus.drawRank(random)),
                               corpus.word(corpus.drawRank(random)));
    return context;
}

struct FrameRow {
    QString id;
    double capturedAt;
    QString text;
    Context context;
};

struct ChunkRow {
    QString id;
    QString frameID;
    double capturedAt;
    QString transcript;
    Context context;
};

QString seededUuid(std::mt19937_64& random) {
    const uint64_t high = random(), low = random();
    QByteArray bytes(16, 0);
    for (int i = 0; i < 8; ++i) {
        bytes[i] = char(high >> (8 * i));
        bytes[8 + i] = char(low >> (8 * i));
    }
    bytes[6] = char((bytes[6] & 0x0f) | 0x40);
    bytes[8] = char((bytes[8] & 0x3f) | 0x80);
    return StoreEncoding::uuidText(QUuid::fromRfc4122(bytes));
}

QString frameIDOf(int index) {
    std::mt19937_64 random(0xF4A3E000ull + uint64_t(index));
    return seededUuid(random);
}

std::vector<FrameRow> frameBatch(const SearchCorpus& corpus, int first, int count, int total) {
    std::vector<FrameRow> rows;
    rows.reserve(count);
    for (int i = first; i < first + count; ++i) {
        std::mt19937_64 random(0x5EA4C400ull + uint64_t(i));
        // About one frame in a thousand was captured while the clock stood earlier.
        double at = kStart + kYear * i / total;
        if (random() % 1000 == 0)
            at -= 3600;
        rows.push_back({frameIDOf(i), at, corpus.text(random, 2048), drawContext(corpus, random)});
    }
    return rows;
}

std::vector<ChunkRow> chunkBatch(const SearchCorpus& corpus, int first, int count, int total, int frames) {
    std::vector<ChunkRow> rows;
    rows.reserve(count);
    for (int i = first; i < first + count; ++i) {
        std::mt19937_64 random(0xA0D10000ull + uint64_t(i));
        const double at = kStart + kYear * i / total + 0.5;
        rows.push_back({seededUuid(random), frameIDOf(int(int64_t(i) * frames / total)), at,
                        corpus.words(random, 20 + int(random() % 11)), drawContext(corpus, random)});
    }
    return rows;
}

// Runs the generator on a few threads, batch by batch in order, and hands each batch to `write`.
template <typename Row>
void produce(int total, const std::function<std::vector<Row>(int, int)>& make,
             const std::function<void(const std::vector<Row>&)>& write) {
    std::deque<std::future<std::vector<Row>>> pending;
    int next = 0;
    const auto launch = [&] {
        while (next < total && int(pending.size()) < kGeneratorThreads) {
            const int first = next, count = std::min(kBatch, total - next);
            pending.push_back(std::async(std::launch::async, make, first, count));
            next += count;
        }
    };
    launch();
    int done = 0;
    const auto started = Clock::now();
    while (!pending.empty()) {
        const std::vector<Row> rows = pending.front().get();
        pending.pop_front();
        launch();
        write(rows);
        done += int(rows.size());
        if (done % 100'000 < kBatch)
            std::printf("  %d / %d rows (%.0f s)\n", done, total, elapsed(started)), std::fflush(stdout);
    }
}

void bindContext(SQLiteStatement& statement, int first, const Context& context) {
    statement.bindText(first, context.bundle);
    statement.bindText(first + 1, context.app);
    statement.bindText(first + 2, context.title);
    if (context.url.isEmpty())
        statement.bindNull(first + 3);
    else
        statement.bindText(first + 3, context.url);
}

constexpr int64_t kLoadingHashSize = 256ll << 20;

// The layout the history is written in: this version's, or version 3's (to measure bringing a
// store of that version up to date).
enum class Layout { current, version3 };

QStringList searchTables(Layout layout) {
    if (layout == Layout::version3)
        return {QStringLiteral("frame_search")};
    return {QStringLiteral("frame_search"), QStringLiteral("audio_search"), QStringLiteral("audio_short_search")};
}

// Sets how much the full-text tables collect in memory before writing; none puts back the default.
void setSearchHashSize(SQLiteDatabase& database, Layout layout, std::optional<int64_t> bytes) {
    for (const QString& table : searchTables(layout)) {
        if (bytes)
            database.execute(
                QStringLiteral("INSERT INTO %1(%1, rank) VALUES ('hashsize', %2);").arg(table).arg(*bytes));
        else
            database.execute(QStringLiteral("DELETE FROM %1_config WHERE k = 'hashsize';").arg(table));
    }
}

// Drops the indexes of frames and audio_chunks other than their keys; gives their definitions.
QStringList droppedSecondaryIndexes(SQLiteDatabase& database) {
    QStringList names, definitions;
    {
        SQLiteStatement select = database.prepare(
            QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL\n"
                           "AND tbl_name IN ('frames', 'audio_chunks');"));
        while (select.step()) {
            names.append(select.columnText(0).value_or(QString()));
            definitions.append(select.columnText(1).value_or(QString()));
        }
    }
    for (const QString& name : names)
        database.execute(QStringLiteral("DROP INDEX %1;").arg(name));
    return definitions;
}

// Writes the rows as the store of this version writes them, without thumbnails or video: the
// search figures do not depend on them, and making them for a million frames would take hours.
void fillHistory(SQLiteDatabase& database, Layout layout, const SearchCorpus& corpus, int frames, int chunks) {
    // Written once by one connection: no journal to write the data twice, no waiting for the disk.
    database.execute(QStringLiteral("PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n"
                                    "PRAGMA cache_size = -1000000;"));
    // The plain indexes are built once after loading instead of kept up to date row by row, and
    // the full-text indexes collect far more rows in memory before writing a segment (fewer,
    // larger segments to merge). Both are put back as the store keeps them afterwards.
    const QStringList secondaryIndexes = droppedSecondaryIndexes(database);
    setSearchHashSize(database, layout, kLoadingHashSize);
    std::printf("making %d frames and %d audio chunks (once; kept for later runs)\n", frames, chunks);
    const auto started = Clock::now();
    database.inImmediateTransaction([&] {
        SQLiteStatement frame = database.prepare(QStringLiteral(
            "INSERT INTO frames (id, captured_at, text, signature, display_name, pixel_width, pixel_height,\n"
            "    app_bundle_id, app_name, window_title, browser_url)\n"
            "VALUES (?, ?, ?, 0, 'Display 1', 1920, 1080, ?, ?, ?, ?);"));
        FrameSearchIndex search(database, FrameSearchIndex::TermListing::byFillingAfter);
        SQLiteStatement version3Search = database.prepare(
            layout == Layout::version3
                ? QStringLiteral("INSERT INTO frame_search (frame_id, text, app_name, window_title, browser_url, "
                                 "source)\nVALUES (?, ?, ?, ?, ?, 'screen');")
                : QStringLiteral("SELECT 1;"));
        produce<FrameRow>(
            frames, [&](int first, int count) { return frameBatch(corpus, first, count, frames); },
            [&](const std::vector<FrameRow>& rows) {
                for (const FrameRow& row : rows) {
                    frame.reset();
                    frame.bindText(1, row.id);
                    frame.bindDouble(2, row.capturedAt);
                    frame.bindText(3, row.text);
                    bindContext(frame, 4, row.context);
                    frame.step();
                    if (layout == Layout::current) {
                        search.add(
                            {row.id, row.capturedAt, row.text, row.context.app, row.context.title, row.context.url});
                        continue;
                    }
                    version3Search.reset();
                    version3Search.bindText(1, row.id);
                    version3Search.bindText(2, row.text);
                    version3Search.bindText(3, row.context.app);
                    version3Search.bindText(4, row.context.title);
                    version3Search.bindText(5, row.context.url);
                    version3Search.step();
                }
            });
        SQLiteStatement chunk = database.prepare(
            QStringLiteral("INSERT INTO audio_chunks (id, frame_id, captured_at, duration_seconds, source,\n"
                           "    app_bundle_id, app_name, window_title, browser_url, transcript, deleted_at)\n"
                           "VALUES (?, ?, ?, 10, 'system', ?, ?, ?, ?, ?, NULL);"));
        AudioSearchIndex audioSearch(database);
        produce<ChunkRow>(
            chunks, [&](int first, int count) { return chunkBatch(corpus, first, count, chunks, frames); },
            [&](const std::vector<ChunkRow>& rows) {
                for (const ChunkRow& row : rows) {
                    chunk.reset();
                    chunk.bindText(1, row.id);
                    chunk.bindText(2, row.frameID);
                    chunk.bindDouble(3, row.capturedAt);
                    bindContext(chunk, 4, row.context);
                    chunk.bindText(8, row.transcript);
                    chunk.step();
                    if (layout == Layout::current)
                        audioSearch.add({row.id, row.capturedAt, row.transcript, row.context.app, row.context.title,
                                         row.context.url.isEmpty() ? std::nullopt : std::optional(row.context.url)});
                }
            });
        if (layout == Layout::current)
            FrameSearchIndex::fillTermsFromIndex(database);
    });
    const auto indexing = Clock::now();
    database.inImmediateTransaction([&] {
        for (const QString& creation : secondaryIndexes)
            database.execute(creation + QLatin1Char(';'));
        setSearchHashSize(database, layout, std::nullopt);
    });
    std::printf("built the plain indexes in %.0f s\n", elapsed(indexing));
    database.execute(QStringLiteral("PRAGMA journal_mode = WAL;"));
    std::printf("made the history in %.0f s\n", elapsed(started));
}

struct QueryKind {
    const char* name;
    enum Target { frames, audio, both } target;
    QStringList queries;
};

QString prefixOf(const QString& word, int length) {
    return word.left(length);
}

std::vector<QueryKind> queryKinds(const SearchCorpus& corpus, int perKind) {
    std::mt19937_64 random(777);
    const auto rankBetween = [&](int low, int high) { return low + int(random() % uint64_t(high - low)); };
    const auto drawn = [&](int minimumLength) {
        for (;;) {
            const QString& word = corpus.word(corpus.drawRank(random));
            if (word.size() >= minimumLength && word.at(0).isLetter())
                return word;
        }
    };
    std::vector<QueryKind> kinds{{"rare word", QueryKind::frames, {}},
                                 {"common word", QueryKind::frames, {}},
                                 {"1-letter prefix", QueryKind::frames, {}},
                                 {"2-letter prefix", QueryKind::frames, {}},
                                 {"3-letter prefix", QueryKind::frames, {}},
                                 {"two words", QueryKind::frames, {}},
                                 {"phrase with no hit", QueryKind::frames, {}},
                                 {"audio term", QueryKind::audio, {}},
                                 {"audio term, 2 characters", QueryKind::audio, {}},
                                 {"both at once (frames + audio)", QueryKind::both, {}}};
    for (int i = 0; i < perKind; ++i) {
        kinds[0].queries << corpus.word(rankBetween(20'000, SearchCorpus::kVocabularySize));
        kinds[1].queries << corpus.word(rankBetween(0, 150));
        kinds[2].queries << prefixOf(drawn(1), 1);
        kinds[3].queries << prefixOf(drawn(2), 2);
        kinds[4].queries << prefixOf(drawn(3), 3);
        kinds[5].queries << corpus.word(rankBetween(20, 2'000)) + QLatin1Char(' ') +
                                corpus.word(rankBetween(20, 2'000));
        // Three words that each occur in about one frame in two hundred, never all together.
        kinds[6].queries << QStringLiteral("%1 %2 %3")
                                .arg(corpus.word(rankBetween(3'000, 6'000)), corpus.word(rankBetween(3'000, 6'000)),
                                     corpus.word(rankBetween(3'000, 6'000)));
        kinds[7].queries << (i % 2 ? corpus.word(rankBetween(0, 2'000)) : corpus.word(rankBetween(2'000, 60'000)));
        kinds[8].queries << prefixOf(drawn(2), 2);
    }
    // The timeline runs both searches with whatever was typed: every kind above, in turn.
    for (int i = 0; i < perKind; ++i)
        kinds[9].queries << kinds[size_t(i % 7)].queries[i];
    return kinds;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// Each kind runs its queries until they are done or `budget` seconds have passed (at least one),
// so that a slow layout is still measured in reasonable time; the table says how many ran.
struct MeasureOptions {
    double budget = 120;
    QString only;
    bool detail = false;
};

void measure(SQLiteFrameStore& store, const std::vector<QueryKind>& kinds, const MeasureOptions& options) {
    constexpr int kLimit = 240;
    std::printf("\n%-32s %9s %9s %9s %9s %8s  (ms, limit %d)\n", "query kind", "median", "p95", "max", "hits",
                "queries", kLimit);
    for (const QueryKind& kind : kinds) {
        if (!QString::fromLatin1(kind.name).contains(options.only))
            continue;
        std::vector<double> latencies;
        double hits = 0;
        const auto kindStarted = Clock::now();
        for (const QString& query : kind.queries) {
            if (!latencies.empty() && elapsed(kindStarted) > options.budget)
                break;
            const double hitsBefore = hits;
            const auto start = Clock::now();
            if (kind.target == QueryKind::frames) {
                hits += double(store.searchFrames(query, kLimit).size());
            } else if (kind.target == QueryKind::audio) {
                hits += double(store.searchAudioChunks(query, kLimit).size());
            } else {
                auto audio = std::async(std::launch::async, [&] { return store.searchAudioChunks(query, kLimit); });
                hits += double(store.searchFrames(query, kLimit).size());
                hits += double(audio.get().size());
            }
            latencies.push_back(elapsed(start) * 1000);
            if (options.detail)
                std::printf("    %-40s %9.2f ms %5.0f hits\n", qPrintable(query), latencies.back(), hits - hitsBefore);
        }
        const double median = percentile(latencies, 0.5), p95 = percentile(latencies, 0.95);
        const double max = *std::max_element(latencies.begin(), latencies.end());
        std::printf("%-32s %9.2f %9.2f %9.2f %9.1f %8zu\n", kind.name, median, p95, max,
                    hits / double(latencies.size()), latencies.size());
        std::printf("= search at 1M frames / 300k chunks, %s (p95; median %.2f, max %.2f) | %.2f | ms\n", kind.name,
                    median, max, p95);
        std::fflush(stdout);
    }
}

int run(const QString& folder, Layout layout, int perKind, const MeasureOptions& measuring, int frames, int chunks,
        bool makeOnly) {
    const SearchCorpus corpus;
    auto keys = std::make_shared<testing::FixedKeyStore>();
    SQLiteFrameStoreOptions options;
    options.rootPath = folder + QStringLiteral("/Memory");
    if (!QFile::exists(folder + kCompleteMarker)) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (layout == Layout::version3)
            testing::version3::makeStore(options.rootPath, keys->loadOrCreateDatabaseKey());
        else
            SQLiteFrameStore made(keys, options);
        SQLiteDatabase database(options.rootPath + QStringLiteral("/index.db"), keys->loadOrCreateDatabaseKey());
        fillHistory(database, layout, corpus, frames, chunks);
        QFile marker(folder + kCompleteMarker);
        marker.open(QIODevice::WriteOnly);
        marker.write(QByteArray::number(frames) + ' ' + QByteArray::number(chunks) + '\n');
    }
    if (makeOnly)
        return 0;
    {
        // Timed apart from the opening, whose check of the whole file takes minutes at this size.
        SQLiteDatabase database(options.rootPath + QStringLiteral("/index.db"), keys->loadOrCreateDatabaseKey());
        const auto migrating = Clock::now();
        migrateStoreSchema(database);
        std::printf("= bringing the %d-frame store's layout up to date (0 when it is) | %.1f | s\n", frames,
                    elapsed(migrating));
        std::fflush(stdout);
    }
    const auto opening = Clock::now();
    SQLiteFrameStore store(keys, options);
    std::printf("= opening the %d-frame store (its layout already up to date) | %.1f | s\n", frames, elapsed(opening));
    measure(store, queryKinds(corpus, perKind), measuring);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("com.tovermil.Pastframe.*.debug=false\ncom.tovermil.Pastframe.*.info=false"));
    QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/search-store");
    int perKind = 40, frames = 1'000'000, chunks = 300'000;
    MeasureOptions measuring;
    Layout layout = Layout::current;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--make-only") || arguments[i] == QStringLiteral("--detail")) {
            --i;
            continue;
        }
        if (arguments[i] == QStringLiteral("--store"))
            folder = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--queries"))
            perKind = arguments[i + 1].toInt();
        else if (arguments[i] == QStringLiteral("--budget"))
            measuring.budget = arguments[i + 1].toDouble();
        else if (arguments[i] == QStringLiteral("--only"))
            measuring.only = arguments[i + 1];
        else if (arguments[i] == QStringLiteral("--frames"))
            frames = arguments[i + 1].toInt();
        else if (arguments[i] == QStringLiteral("--chunks"))
            chunks = arguments[i + 1].toInt();
        else if (arguments[i] == QStringLiteral("--layout") && arguments[i + 1] == QStringLiteral("3"))
            layout = Layout::version3;
    }
    if (perKind < 1 || frames < 1 || chunks < 1) {
        std::fprintf(stderr, "usage: bench_search [--store DIR] [--queries N] [--budget S] [--frames N] [--chunks N] "
                             "[--layout 3] [--make-only] [--only TEXT] [--detail]\n");
        return 2;
    }
    try {
        measuring.detail = arguments.contains(QStringLiteral("--detail"));
        return run(QDir::cleanPath(folder), layout, perKind, measuring, frames, chunks,
                   arguments.contains(QStringLiteral("--make-only")));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_search failed: %s\n", error.what());
        return 1;
    }
}
