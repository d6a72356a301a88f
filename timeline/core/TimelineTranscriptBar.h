#pragma once

#include "engine/AudioSource.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QThreadPool>
#include <QUuid>

namespace pastframe {

// Where one chunk's text lies in a bar's label: its characters in the transcript and its distance
// in pixels from the label's start. A label merged from a day of speech is millions of pixels
// wide; the rail draws only the parts that show.
struct TimelineTranscriptLabelPart {
    qsizetype textStart = 0;
    qsizetype textLength = 0;
    double x = 0;
};

// One transcript bar of the rail on the frame axis (0 = oldest frame). A merged bar carries the
// ids of every chunk it shows and their texts joined by one space.
struct TimelineTranscriptBar {
    QSet<QUuid> ids;
    double startFramePosition = 0;
    double endFramePosition = 0;
    AudioSource source = AudioSource::system;
    QString transcript;
    // The label's width in whole pixels and its chunks' texts, as the merge measured them. A bar
    // made by hand has neither; the rail measures it then.
    double labelWidth = 0;
    QList<TimelineTranscriptLabelPart> parts;
};

// Room a bar keeps around its label: the text starts 27 px in (after the source symbol) and ends
// 7 px before the bar's right edge. The merge measures bars with the same room the rail draws
// them with, so bars that do not overlap when measured never overlap when drawn.
inline constexpr double kTranscriptTextX = 27;
inline constexpr double kTranscriptContentInset = 7;
inline constexpr double kTranscriptLabelRoom = kTranscriptTextX + kTranscriptContentInset;
inline constexpr double kTranscriptFontSize = 12;

// The width in whole pixels of a label in the semibold 12 px font the rail draws it with.
double labelWidth(const QString& text);

// Measures labels in the rail's font word by word, keeping each word's width: the words of a
// day's transcripts repeat, and shaping a word costs about as much as shaping a line. A label
// drawn on one line is as wide as its words and the white space between them (no font kerns
// across a space), so the sum is the label's width to a small fraction of a pixel. Whole labels
// are kept too, so the transcripts of a list handed in again cost a lookup each. Safe to use from
// several threads; each cache is emptied when it passes its limit (about 15 MB of labels).
class TimelineLabelWidths {
public:
    static constexpr qsizetype kWordLimit = 200'000;
    static constexpr qsizetype kLabelLimit = 50'000;
    // Words shaped by one thread in one go.
    static constexpr qsizetype kSliceSize = 512;

    TimelineLabelWidths();

    // The unrounded width of the text as drawn on one line (white space counts as spaces).
    double advance(const QString& text);
    // Measures the words of these texts that are not known yet, on several threads at once.
    void learn(const QList<QString>& texts);
    // The width of each text, as advance() gives it, after learning their words.
    QList<double> advances(const QList<QString>& texts);
    // Learns these texts on a low-priority thread of its own, ahead of the bars that will need
    // them (the program does so whenever its transcripts change); a newer call replaces one that
    // has not started.
    void learnAhead(QList<QString> texts);
    void waitForLearningAhead() { m_ahead.waitForDone(); }
    qsizetype cachedWordCount() const;

private:
    // What learning found in a share of the texts: the words of its new labels one after the
    // other, each as the width already known or the index of a word this share has to measure.
    struct LearningShare {
        struct Part {
            double known = 0;
            qsizetype unknown = -1;
        };
        struct Label {
            qsizetype text = 0;
            qsizetype partsEnd = 0;
            qsizetype spaces = 0;
        };
        qsizetype begin = 0;
        qsizetype end = 0;
        QList<QStringView> unknown;
        QList<Part> parts;
        QList<Label> labels;
        QList<qsizetype> toUnknown; // from this share's unknown words to the ones all shares measure
    };

    double sumOfWords(QStringView text);
    void collectShare(const QList<QString>& texts, LearningShare& share) const;

    mutable QMutex m_mutex;
    // Its own threads: the shared pool serves the window's preparation, which must not wait.
    QThreadPool m_pool;
    QHash<QString, double> m_words;
    QHash<QString, double> m_labels;
    double m_space = -1;
    // Last, so a learning still running finishes before what it writes to goes.
    QThreadPool m_ahead;
};

} // namespace pastframe
