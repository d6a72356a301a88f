#include "timeline/core/TimelineTranscriptBar.h"

#include "timeline/core/TimelineStripFonts.h"
#include "timeline/model/linux/TimelineWorkerPriority.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutexLocker>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>

namespace pastframe {

double labelWidth(const QString& text) {
    const QFontMetricsF metrics(timelineTranscriptFont());
    return std::ceil(metrics.horizontalAdvance(text));
}

namespace {

// Calls f with each word of the text (runs without white space) and counts the white space.
template <typename F> qsizetype forEachWord(QStringView text, F f) {
    qsizetype spaces = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace())
            continue;
        if (i > start)
            f(text.mid(start, i - start));
        if (i < text.size())
            ++spaces;
        start = i + 1;
    }
    return spaces;
}

// Looked up through a key that borrows the characters; only a new word is copied.
QString borrowed(QStringView word) {
    return QString::fromRawData(word.data(), word.size());
}

double measured(QStringView word) {
    return QFontMetricsF(timelineTranscriptFont()).horizontalAdvance(word.toString());
}

// One font for a whole slice: a font made per word goes through the font database's lock each
// time, which costs more than the shaping and makes the threads wait for each other.
QList<double> measuredSlice(const QList<QStringView>& words) {
    const QFontMetricsF metrics(timelineTranscriptFont());
    QList<double> widths;
    widths.reserve(words.size());
    for (QStringView word : words)
        widths.append(metrics.horizontalAdvance(word.toString()));
    return widths;
}

} // namespace

TimelineLabelWidths::TimelineLabelWidths() {
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    m_ahead.setMaxThreadCount(1);
}

void TimelineLabelWidths::learnAhead(QList<QString> texts) {
    m_ahead.clear();
    m_ahead.start([this, texts = std::move(texts)] {
        lowerTimelineWorkerPriority();
        learn(texts);
    });
}

double TimelineLabelWidths::advance(const QString& text) {
    {
        const QMutexLocker lock(&m_mutex);
        const auto known = m_labels.constFind(text);
        if (known != m_labels.cend())
            return *known;
    }
    learn({text});
    const QMutexLocker lock(&m_mutex);
    const auto known = m_labels.constFind(text);
    return known != m_labels.cend() ? *known : sumOfWords(text);
}

double TimelineLabelWidths::sumOfWords(QStringView text) {
    double width = 0;
    const qsizetype spaces = forEachWord(text, [&](QStringView word) {
        auto found = m_words.constFind(borrowed(word));
        if (found == m_words.cend()) // forgotten since it was learnt
            found = m_words.insert(word.toString(), measured(word));
        width += *found;
    });
    return width + double(spaces) * m_space;
}

void TimelineLabelWidths::learn(const QList<QString>& texts) {
    QList<LearningShare> shares;
    {
        const QMutexLocker lock(&m_mutex);
        if (m_space < 0)
            m_space = measured(u" ");
        if (m_words.size() > kWordLimit)
            m_words.clear();
        // The pool's threads only read the caches, and every write to them holds the lock we hold.
        const qsizetype shareCount = texts.size() < 2 * kSliceSize ? 1 : m_pool.maxThreadCount();
        for (qsizetype k = 0; k < shareCount; ++k)
            shares.append({texts.size() * k / shareCount, texts.size() * (k + 1) / shareCount, {}, {}, {}, {}});
        const auto collect = [&](LearningShare& share) { collectShare(texts, share); };
        if (shares.size() == 1)
            collect(shares.first());
        else
            QtConcurrent::blockingMap(&m_pool, shares, collect);
    }
    // Each word new to every share is measured once.
    QHash<QStringView, qsizetype> seen;
    QList<QStringView> unknown;
    for (LearningShare& share : shares) {
        share.toUnknown.reserve(share.unknown.size());
        for (QStringView word : share.unknown) {
            auto index = seen.constFind(word);
            if (index == seen.cend()) {
                index = seen.insert(word, unknown.size());
                unknown.append(word);
            }
            share.toUnknown.append(*index);
        }
    }
    // Shaping is the cost of a first build; each thread shapes its slices with its own font engine.
    QList<double> widths;
    if (unknown.size() < kSliceSize) {
        widths = measuredSlice(unknown);
    } else {
        QList<QList<QStringView>> slices;
        for (qsizetype start = 0; start < unknown.size(); start += kSliceSize)
            slices.append(unknown.mid(start, kSliceSize));
        const QList<QList<double>> sliceWidths = QtConcurrent::blockingMapped(&m_pool, slices, measuredSlice);
        widths.reserve(unknown.size());
        for (const QList<double>& some : sliceWidths)
            widths.append(some);
    }
    const QMutexLocker lock(&m_mutex);
    m_words.reserve(m_words.size() + unknown.size());
    for (qsizetype i = 0; i < unknown.size(); ++i)
        m_words.insert(unknown[i].toString(), widths[i]);
    qsizetype newLabels = 0;
    for (const LearningShare& share : shares)
        newLabels += share.labels.size();
    if (m_labels.size() + newLabels > kLabelLimit)
        m_labels.clear();
    for (const LearningShare& share : shares) {
        qsizetype part = 0;
        for (const LearningShare::Label& label : share.labels) {
            double width = 0;
            for (; part < label.partsEnd; ++part) {
                const LearningShare::Part& word = share.parts[part];
                width += word.unknown < 0 ? word.known : widths[share.toUnknown[word.unknown]];
            }
            m_labels.insert(texts[label.text], width + double(label.spaces) * m_space);
        }
    }
}

void TimelineLabelWidths::collectShare(const QList<QString>& texts, LearningShare& share) const {
    QHash<QStringView, qsizetype> seen;
    for (qsizetype i = share.begin; i < share.end; ++i) {
        if (m_labels.contains(texts[i]))
            continue;
        const qsizetype spaces = forEachWord(texts[i], [&](QStringView word) {
            const auto known = m_words.constFind(borrowed(word));
            if (known != m_words.cend()) {
                share.parts.append({*known, -1});
                return;
            }
            auto index = seen.constFind(word);
            if (index == seen.cend()) {
                index = seen.insert(word, share.unknown.size());
                share.unknown.append(word);
            }
            share.parts.append({0, *index});
        });
        share.labels.append({i, share.parts.size(), spaces});
    }
}

QList<double> TimelineLabelWidths::advances(const QList<QString>& texts) {
    learn(texts);
    QList<double> widths;
    widths.reserve(texts.size());
    const QMutexLocker lock(&m_mutex);
    for (const QString& text : texts) {
        const auto known = m_labels.constFind(text);
        widths.append(known != m_labels.cend() ? *known : sumOfWords(text));
    }
    return widths;
}

qsizetype TimelineLabelWidths::cachedWordCount() const {
    const QMutexLocker lock(&m_mutex);
    return m_words.size();
}

} // namespace pastframe
