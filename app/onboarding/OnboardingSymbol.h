#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

namespace pastframe::OnboardingSymbol {

// The onboarding's symbols, drawn here as one set of line drawings in one colour, so that every
// page looks alike whatever icon theme the desktop has (a theme mixes styles, and a missing name
// fell back to the style's icons: a red stop sign for "No Content Egress", a reload arrow for the
// welcome page).
//
// Each name is a symbol key of OnboardingContent ("lock.shield"). An unknown key draws a plain
// circle, never nothing.
QImage draw(const QString& name, int size, const QColor& colour, qreal devicePixelRatio = 1.0);

// Every key with a drawing of its own.
QStringList names();

} // namespace pastframe::OnboardingSymbol
