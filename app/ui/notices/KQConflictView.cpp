/*
 * Lays out headings, value labels and a check box in one column. The constructor creates the
 * widgets, fill writes a conflict's texts into the value labels, and a toggle of the check box
 * goes out through callbackCheckBoxAction.
 */
#include "app/ui/notices/KQConflictView.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/foundation/Localization.h"

namespace {
QLabel* addLabel(QVBoxLayout* layout, const char* objectName) {
    auto* label = new QLabel();
    label->setObjectName(objectName);
    // Lets the user select and copy paths and dates.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}
QString qt(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

KQConflictView::KQConflictView(QWidget* parent) : QWidget(parent) {
    setGeometry(0, 0, kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    // Heading labels are not kept in members, because fill changes only the values. The order of
    // these calls is the order on screen.
    auto heading = [&](const char* objectName, const char* key) {
        auto* label = addLabel(layout, objectName);
        label->setText(qt(platform::Localization::main().localizedString(key)));
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    };
    heading("fileNameTiltleField", "conflict file name");
    fileNameTextField_ = addLabel(layout, "fileNameTextField");
    heading("myLocalPCTitleField", "my local pc file");
    localFileInfoTextField_ = addLabel(layout, "localFileInfoTextField");
    timeTextField_ = addLabel(layout, "timeTextField");
    heading("serverDriveFileTitleField", "plexo drive file of server");
    serverFileInfoTextField_ = addLabel(layout, "serverFileInfoTextField");
    serverTimeTextField_ = addLabel(layout, "serverTimeTextField");
    checkBox_ = new QCheckBox(qt(platform::Localization::main().localizedString("all action use this config")));
    checkBox_->setObjectName("checkBox");
    layout->addWidget(checkBox_);
    // The callback is looked up at each toggle, so it may be set after construction or left empty.
    // A setChecked call that changes the state triggers it too.
    QObject::connect(checkBox_, &QCheckBox::toggled, this, [this](bool on) {
        if (callbackCheckBoxAction) callbackCheckBoxAction(on);
    });
}

KQConflictView* KQConflictView::makeWithInfo(const ConflictDetailInfo& info, QWidget* parent) {
    // With a null parent the caller owns the view; otherwise the parent deletes it.
    auto* view = new KQConflictView(parent);
    view->fill(info);
    return view;
}

void KQConflictView::fill(const ConflictDetailInfo& info) {
    fileNameTextField_->setText(qt(info.fileName));
    localFileInfoTextField_->setText(qt(info.localFileInfo));
    serverFileInfoTextField_->setText(qt(info.serverFileInfo));
    timeTextField_->setText(qt(info.timeTextField));
    serverTimeTextField_->setText(qt(info.serverTimeTextField));
}
