// Asks the real keyring for the sealing key of one service and prints the outcome:
// "key <id> <length>" or "error <kind> <status>". The key itself is never printed. With "discard"
// after the service it removes the sealing key instead, as deleting all data does, and prints
// "discarded" or the error.
#include "storage/EncryptionError.h"
#include "storage/EncryptionKeyStore.h"
#include "storage/secret/SecretServiceItemStore.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: key_store_probe SERVICE\n");
        return 2;
    }
    pastframe::EncryptionKeyStore store(std::make_shared<pastframe::SecretServiceItemStore>(),
                                        QString::fromUtf8(argv[1]));
    try {
        if (argc > 2 && qstrcmp(argv[2], "discard") == 0) {
            store.discardSealingKey();
            std::printf("discarded\n");
            return 0;
        }
        const pastframe::EncryptionKeyRecord record = store.loadOrCreateSealingKey();
        std::printf("key %s %d\n", qPrintable(record.id), static_cast<int>(record.key.size()));
    } catch (const pastframe::EncryptionError& error) {
        std::printf("error %d %d\n", static_cast<int>(error.kind()), error.status());
    }
    return 0;
}
