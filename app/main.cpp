#include "app/PastframeApp.h"
#include "capture/tesseract/SingleThreadedOpenMP.h"

int main(int argc, char** argv) {
    pastframe::ensureSingleThreadedOpenMP(argc, argv);
    pastframe::PastframeApp app(argc, argv);
    return app.exec();
}
