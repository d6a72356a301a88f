#include "timeline/core/TimelineTranscriptBar.h"

#include "timeline/core/TimelineStripFonts.h"
#include "timeline/model/linux/TimelineWorkerPriority.h"

#include <QFontMetricsF>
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
    QList<QStringView> unknown;
    QList<qsizetype> newLabels;
    {
        const QMutexLocker lock(&m_mutex);
        if (m_space < 0)
            m_space = measured(u" ");
        if (m_words.size() > kWordLimit)
            m_words.clear();
        QSet<QStringView> seen;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (m_labels.contains(texts[i]))
                continue;
            newLabels.append(i);
            forEachWord(texts[i], [&](QStringView word) {
                if (!m_words.contains(borrowed(word)) && !seen.contains(word)) {
                    seen.insert(word);
                    unknown.append(word);
                }
            });
        }
    }
    // Shaping is the cost of a first build; each thread shapes with its own font engine.
    QList<double> widths;
    if (unknown.size() < 64) {
        for (QStringView word : unknown)
            widths.append(measured(word));
    } else {
        widths = QtConcurrent::blockingMapped(&m_pool, unknown, measured);
    }
    const QMutexLocker lock(&m_mutex);
    for (qsizetype i = 0; i < unknown.size(); ++i)
        m_words.insert(unknown[i].toString(), widths[i]);
    if (m_labels.size() + newLabels.size() > kLabelLimit)
        m_labels.clear();
    for (qsizetype i : newLabels)
        m_labels.insert(texts[i], sumOfWords(texts[i]));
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
