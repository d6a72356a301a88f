#pragma once

namespace pastframe {

// Leptonica, the image library under Tesseract, writes its complaints to standard error
// ("Error in boxClipToRectangle: box outside rectangle" while Tesseract looks for pictures on a
// screen): about boxes Tesseract made itself, and the reading goes on. From the first call on
// they go to the capture category's debug log (`--verbose`) instead. Safe to call from any thread.
void routeLeptonicaMessagesToDebugLog();

} // namespace pastframe
