// Audio recording as the published face controls it: starting and stopping, and what the audio
// pipeline reports back.
#include "engine/OstrelModel.h"
#include "engine/OstrelModelDiagnostics.h"
#include "engine/base/AppLogger.h"

#include <algorithm>

namespace pastframe {

using Op = RemoteDiagnostics::Operation;
using Level = RemoteDiagnostics::Level;

std::unique_ptr<AudioPipeline> OstrelModel::makeAudioPipeline(OstrelServices& services) {
    return std::make_unique<AudioPipeline>(
        std::move(services.audioCoordinator), std::move(services.transcriber), m_workers, m_epoch,
        AudioPipeline::Hooks{
            // The tracker is set once at construction and outlives the workers' jobs.
            .readContext = [this] { return m_contextTracker->currentContext(); },
            .context = [this](const AudioChunkPayload& chunk,
                              CaptureContext read) { return audioChunkContext(chunk, std::move(read)); },
            .store = [this] { return m_storeClosed ? nullptr : m_stores->store(); },
            .started = [this](AudioSources) { setAudioRunningFlag(true); },
            .failed = [this](const std::exception& error) { audioCaptureDidFail(error); },
            .stored =
                [this](const PersistedAudioChunk& chunk) {
                    writeWentThrough();
                    insertAudioChunk(chunk);
                },
            .storeFailed = [this](std::exception_ptr error) { writeFailed(error); },
            .dropped = [this] { emit workSettled(); },
        });
}

bool OstrelModel::startAudioCapture() {
    // As for the screen: a start that waits for the history is one start, said once.
    const bool requestSaid = std::exchange(m_audioStartPending, false);
    if (m_isAudioRunning)
        return true;
    if (m_shutDown || m_shuttingDown)
        return false;
    m_settings->setRecordAudioEnabled(true);
    if (m_stores->isOpening()) {
        m_audioStartPending = true;
        if (!requestSaid) {
            logStartRequested(QStringLiteral("Audio capture"));
            qCInfo(AppLogger::capture()) << "Audio capture starts once the local history is open";
        }
        return true;
    }

    if (m_stores->unavailableReason())
        return refuseStart({Op::audioStart, QStringLiteral("Audio capture"),
                            OstrelRunState::failed(*m_stores->unavailableReason()),
                            QStringLiteral("storage_unavailable"), Level::error,
                            QStringLiteral("Audio capture start blocked by storage initialization failure: ") +
                                *m_stores->unavailableReason(),
                            requestSaid, m_stores->waitsForKeyringUnlock() ? Refusal::wait : Refusal::fault});
    if (!m_permissionChecker->hasScreenRecordingPermission()) {
        refuseStart({Op::audioStart, QStringLiteral("Audio capture"), OstrelRunState::permissionsRequired(),
                     QStringLiteral("screen_recording_required"), Level::warning,
                     QStringLiteral("Audio capture start blocked by missing screen recording permission "
                                    "(needed for system audio)"),
                     requestSaid});
        m_settings->setRecordAudioEnabled(false);
        return false;
    }
    const bool wantsMicrophone = m_settings->recordMicrophone();
    const bool wantsSystem = m_settings->recordSystemAudio();
    if (!wantsMicrophone && !wantsSystem) {
        if (!requestSaid)
            logStartRequested(QStringLiteral("Audio capture"));
        m_settings->setRecordAudioEnabled(false);
        return false;
    }
    if (!isSelectedTranscriptionModelInstalled()) {
        refuseStart({Op::audioStart, QStringLiteral("Audio capture"), OstrelRunState::modelRequired(),
                     QStringLiteral("model_required"), Level::warning,
                     QStringLiteral("Audio capture start blocked: no transcription model downloaded"), requestSaid});
        m_settings->setRecordAudioEnabled(false);
        return false;
    }
    if (!requestSaid)
        logStartRequested(QStringLiteral("Audio capture"));
    m_repeatedLines.clear();
    bool microphone = false;
    if (wantsMicrophone) {
        if (!m_permissionChecker->hasMicrophoneAccess()) {
            QPointer<OstrelModel> self(this);
            m_permissionChecker->requestMicrophoneAccess([self](bool granted) {
                // Access granted after the start went ahead without the microphone: nothing to
                // do while audio runs; when nothing could record, start now.
                if (self && granted && !self->m_isAudioRunning && self->m_settings->recordAudioEnabled())
                    QMetaObject::invokeMethod(
                        self,
                        [self] {
                            if (self)
                                self->startAudioCapture();
                        },
                        Qt::QueuedConnection);
            });
        }
        microphone = m_permissionChecker->hasMicrophoneAccess();
    }
    // Only the microphone is wanted and its access is not granted yet: nothing would record, so
    // audio is not marked running. The preference stays on; the access answer starts it.
    if (!wantsSystem && !microphone) {
        qCInfo(AppLogger::capture()) << "Audio capture waits for microphone access";
        return false;
    }
    m_audio->start(AudioSources{.system = wantsSystem, .microphone = microphone},
                   m_settings->selectedMicrophoneDeviceUID());
    return true;
}

void OstrelModel::stopAudioCapture(RecordingPreference preference) {
    const bool persistPreference = preference == RecordingPreference::turnedOff;
    const bool wasRunning = m_isAudioRunning;
    m_audioStartPending = false;
    m_audio->stop();
    setAudioRunningFlag(false);
    if (persistPreference)
        m_settings->setRecordAudioEnabled(false);
    if (wasRunning) {
        qCInfo(AppLogger::capture(), persistPreference
                                         ? "Audio capture stopped; Record Audio is now off"
                                         : "Audio capture stopped; Record Audio stays on for the next start");
        RemoteDiagnostics::recordBreadcrumb(Op::audioStart, QStringLiteral("Audio capture stopped"),
                                            QStringLiteral("succeeded"), Level::info,
                                            {{QStringLiteral("persisted_preference"), persistPreference}});
    }
}

bool OstrelModel::isSelectedTranscriptionModelInstalled() const {
    if (m_isModelDownloaded)
        return m_isModelDownloaded(m_settings->transcriptionModel());
    return m_audio->transcriber() && m_audio->transcriber()->isModelAvailable();
}

CaptureContext OstrelModel::audioChunkContext(const AudioChunkPayload& chunk, CaptureContext context) const {
    if (m_shouldSuppressCapture && m_shouldSuppressCapture(context)) {
        context = CaptureContext::empty();
        qCDebug(AppLogger::capture(), "handleAudioChunk: redacted %s app context due to privacy filter",
                qUtf8Printable(rawValue(chunk.source)));
    }
    return context;
}

void OstrelModel::audioCaptureDidFail(const std::exception& error) {
    setAudioRunningFlag(false);
    m_settings->setRecordAudioEnabled(false);
    setRunState(OstrelRunState::failed(describeError(error)));
}

void OstrelModel::insertAudioChunk(const PersistedAudioChunk& chunk) {
    QList<PersistedAudioChunk> chunks = m_audioChunks;
    chunks.removeIf([&](const PersistedAudioChunk& existing) { return existing.id == chunk.id; });
    chunks.prepend(chunk);
    std::stable_sort(chunks.begin(), chunks.end(), [](const PersistedAudioChunk& a, const PersistedAudioChunk& b) {
        return a.capturedAt > b.capturedAt;
    });
    publishAudioChunks(std::move(chunks));
}

} // namespace pastframe
