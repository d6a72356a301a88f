#include "speech/AudioTranscriberError.h"

namespace pastframe {

QString AudioTranscriberError::description() const {
    switch (m_code) {
    case Code::modelLoadFailed:
        return QStringLiteral("Whisper failed to load: ") + m_message;
    case Code::transcriptionFailed:
        return QStringLiteral("Transcription failed: ") + m_message;
    case Code::modelUnavailable:
        switch (m_failure) {
        case DownloadFailure::offline:
            return QStringLiteral("The model server could not be reached. Check that this computer is online, then "
                                  "try again.");
        case DownloadFailure::serverError:
            return QStringLiteral("The model server answered with an error (HTTP %1). Try again later.")
                .arg(m_httpStatus);
        case DownloadFailure::interrupted:
            return QStringLiteral("The download broke off part-way (the connection to the model server was lost). "
                                  "Check the network connection, then try again.");
        case DownloadFailure::damagedFile:
            return QStringLiteral("The downloaded file was incomplete or damaged (it does not match the published "
                                  "checksum), so it was thrown away. Try again.");
        case DownloadFailure::insecureAddress:
            return QStringLiteral("The model server's address is not a secure (HTTPS) one, so nothing was "
                                  "downloaded. Check PASTFRAME_MODEL_HUB_URL.");
        case DownloadFailure::unknownModel:
            return QStringLiteral("No download is known for this model.");
        case DownloadFailure::noModelsFolder:
            return QStringLiteral("There is no folder to keep speech models in (the home folder cannot be found).");
        case DownloadFailure::unspecified:
            break;
        }
        return QStringLiteral("The Whisper model is not installed. Download it in Settings.");
    }
    return {};
}

} // namespace pastframe
