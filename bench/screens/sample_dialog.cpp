// A settings dialog with known text (labels, fields, combo boxes, check boxes, radio buttons),
// shown for the screenshot set that text recognition is scored on. Its lines, row by row, are in
// content/dialog.truth.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleFactory>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Export Report"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("File name:"), new QLineEdit(QStringLiteral("quarterly-review-2026.pdf")));
    form->addRow(QStringLiteral("Folder:"), new QLineEdit(QStringLiteral("/home/maria/Documents/Reports")));
    auto* resolution = new QComboBox;
    resolution->addItems({QStringLiteral("150 dpi"), QStringLiteral("300 dpi")});
    form->addRow(QStringLiteral("Resolution:"), resolution);
    auto* paper = new QComboBox;
    paper->addItems({QStringLiteral("A4 (210 x 297 mm)"), QStringLiteral("Letter")});
    form->addRow(QStringLiteral("Paper size:"), paper);
    layout->addLayout(form);
    auto* hidden = new QCheckBox(QStringLiteral("Include hidden slides"));
    hidden->setChecked(true);
    auto* fonts = new QCheckBox(QStringLiteral("Embed fonts in the document"));
    fonts->setChecked(true);
    layout->addWidget(hidden);
    layout->addWidget(fonts);
    layout->addWidget(new QCheckBox(QStringLiteral("Open the file after exporting")));
    auto* pages = new QGroupBox(QStringLiteral("Pages"));
    auto* pageLayout = new QVBoxLayout(pages);
    auto* all = new QRadioButton(QStringLiteral("All pages"));
    all->setChecked(true);
    pageLayout->addWidget(all);
    pageLayout->addWidget(new QRadioButton(QStringLiteral("Current page")));
    auto* range = new QHBoxLayout;
    range->addWidget(new QRadioButton(QStringLiteral("Range:")));
    range->addWidget(new QLineEdit(QStringLiteral("3-14")));
    pageLayout->addLayout(range);
    layout->addWidget(pages);
    layout->addWidget(new QLabel(QStringLiteral("Estimated size: 2.4 MB")));
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    dialog.resize(460, dialog.sizeHint().height());
    dialog.move(700, 300);
    dialog.show();
    return app.exec();
}
