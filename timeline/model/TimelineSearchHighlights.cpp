#include "timeline/model/TimelineSearchHighlights.h"

#include "engine/NormalizeRecognizedText.h"
#include "timeline/model/TimelineFoldedText.h"
#include "timeline/model/TimelineSearchMatcher.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace pastframe {

namespace {

char32_t firstScalar(QStringView grapheme) {
    if (grapheme.size() >= 2 && grapheme.at(0).isHighSurrogate() && grapheme.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(grapheme.at(0), grapheme.at(1));
    return grapheme.at(0).unicode();
}

bool separatesTerms(char32_t scalar) {
    if (QChar::isSpace(scalar))
        return true;
    switch (QChar::category(scalar)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QStringList timelineSearchTerms(const QString& query) {
    QStringList terms;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, query);
    qsizetype pieceStart = 0;
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (separatesTerms(firstScalar(QStringView(query).mid(start, end - start)))) {
            if (start > pieceStart)
                terms.append(query.mid(pieceStart, start - pieceStart));
            pieceStart = end;
        }
        start = end;
    }
    if (query.size() > pieceStart)
        terms.append(query.mid(pieceStart));
    return terms;
}

QString timelineSearchPhrase(const QString& query) {
    QString phrase = normalizeRecognizedText(query);
    phrase.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return phrase.trimmed();
}

TimelineSearchMatcher::TimelineSearchMatcher(const QString& query) {
    const QStringList terms = timelineSearchTerms(query);
    m_hasTerms = !terms.isEmpty();
    m_foldedPhrase = TimelineFoldedText::fold(timelineSearchPhrase(query));
    m_foldedTerms.reserve(terms.size());
    for (const QString& term : terms)
        m_foldedTerms.append(TimelineFoldedText::fold(term));
}

TimelineSearchMatcher::FrameMatch TimelineSearchMatcher::match(const MemoryFrame& frame) const {
    FrameMatch result;
    if (!m_hasTerms)
        return result;
    const QList<OCRRegion>& regions = frame.regions;
    QStringList folded;
    folded.reserve(regions.size());
    for (const OCRRegion& region : regions)
        folded.append(TimelineFoldedText::fold(region.text));

    // The phrase wins outright: lines that only hold the terms are then neither marked nor focused.
    if (!m_foldedPhrase.isEmpty()) {
        qsizetype focus = -1;
        for (qsizetype i = 0; i < regions.size(); ++i) {
            if (!timelineFoldedContains(folded.at(i), m_foldedPhrase))
                continue;
            result.highlights.append({QUuid::createUuid(), regions.at(i).normalizedRect});
            if (focus < 0 || regions.at(i).normalizedRect.bottom() > regions.at(focus).normalizedRect.bottom())
                focus = i;
        }
        if (focus >= 0) {
            result.focusRect = paddedTimelineSearchFocusRect(regions.at(focus).normalizedRect);
            return result;
        }
    }

    qsizetype focus = -1;
    qsizetype bestScore = 0;
    for (qsizetype i = 0; i < regions.size(); ++i) {
        qsizetype score = 0;
        for (const QString& term : m_foldedTerms)
            if (timelineFoldedContains(folded.at(i), term))
                ++score;
        if (score == 0)
            continue;
        result.highlights.append({QUuid::createUuid(), regions.at(i).normalizedRect});
        // QRectF's bottom() is the larger y: in this space, the top edge of the line.
        if (score > bestScore ||
            (score == bestScore && regions.at(i).normalizedRect.bottom() > regions.at(focus).normalizedRect.bottom())) {
            focus = i;
            bestScore = score;
        }
    }
    if (focus >= 0)
        result.focusRect = paddedTimelineSearchFocusRect(regions.at(focus).normalizedRect);
    return result;
}

QList<TimelineSearchTextHighlight> timelineSearchHighlights(const MemoryFrame& frame, const QString& query) {
    return TimelineSearchMatcher(query).match(frame).highlights;
}

std::optional<QRectF> timelineSearchFocusRect(const MemoryFrame& frame, const QString& query) {
    return TimelineSearchMatcher(query).match(frame).focusRect;
}

QRectF paddedTimelineSearchFocusRect(const QRectF& rect) {
    const QRectF r = rect.normalized();
    const double width = std::clamp(r.width() + 2 * 0.035, 0.035, 1.0);
    const double height = std::clamp(r.height() + 2 * 0.03, 0.028, 1.0);
    const double x = std::min(std::max(0.0, r.x() - 0.035), 1.0 - width);
    const double y = std::min(std::max(0.0, r.y() - 0.03), 1.0 - height);
    return QRectF(x, y, width, height);
}

bool highlightAllOccurrences(const QString& needle, TimelineMarkedText& text) {
    const QString foldedNeedle = TimelineFoldedText::fold(needle);
    if (foldedNeedle.isEmpty())
        return false;
    const TimelineFoldedText haystack(text.text);
    bool marked = false;
    qsizetype from = 0;
    while (from < haystack.folded().size()) {
        const qsizetype at = haystack.folded().indexOf(foldedNeedle, from);
        if (at < 0)
            break;
        const auto [start, length] = haystack.originalRange(at, foldedNeedle.size());
        text.marks.append({start, length});
        marked = true;
        from = at + foldedNeedle.size();
    }
    return marked;
}

void highlightTimelineSearchMatches(TimelineMarkedText& text, const QString& query) {
    const QString phrase = timelineSearchPhrase(query);
    if (!phrase.isEmpty() && highlightAllOccurrences(phrase, text))
        return;
    for (const QString& term : timelineSearchTerms(query))
        highlightAllOccurrences(term, text);
}

} // namespace pastframe
