/*
 * Builds a one-off Qt window whose constructor lays out empty widgets and then fills them with
 * localized text. The highlighted message gets a shortened copy name, and the form rows come from
 * the path's last part, its parent folder, the user name and the file's modification time. Name
 * lengths are counted in UTF-8 characters, so a cut never splits a multi-byte letter. The caller's
 * block is kept until the OK button runs it.
 */
#include "app/ui/notices/KQFileCopyTipWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/KQCommonTool.h"
#include "app/ui/notices/LocalizedFormat.h"
#include "platform/fs/FileManager.h"

namespace {
// Splits UTF-8 text by lead byte: from 0xF0 four bytes, from 0xE0 three, from 0xC0 two, else one.
// "é" (C3 A9) is thus one entry. These are code points, so a letter followed by a combining accent
// counts as two.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // A sequence cut off at the end of the text takes just the bytes left, so i stops exactly
        // at the size.
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}
std::string join(const std::vector<std::string>& chars, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}
QString qt(const std::string& text) { return QString::fromStdString(text); }
}  // namespace

std::string KQFileCopyTipWindow::subStringOfFileCopyName(const std::string& copyName, const std::string& originFileName) {
    auto dot = originFileName.rfind('.');
    // A dot in first place starts a hidden file's name, not an extension, so ".profile" stays
    // whole as the base.
    const std::string base = dot == std::string::npos || dot == 0 ? originFileName : originFileName.substr(0, dot);
    const auto c = characters(copyName).size();
    const auto baseChars = characters(base);
    // Everything in the copy's name but the base stays, so the base gets what is left of 15
    // characters; the dots add 3. For "Quarterly report.docx" copied as "Quarterly report
    // (Ann).docx", 16 - 27 + 15 keeps 4, giving "Quar... (Ann).docx", 18 long. The casts matter
    // because the difference can be negative.
    const long keep = static_cast<long>(baseChars.size()) - static_cast<long>(c) + 15;
    // With keep at zero or below, the parts around the base already fill the 15 characters and the
    // name is returned uncut. An empty base would match everywhere and never move the loop below
    // forward.
    if (c <= 15 || keep <= 0 || base.empty()) return copyName;
    const std::string replacement = join(baseChars, 0, static_cast<size_t>(keep)) + "...";
    std::string out;
    // Replaces each occurrence of the base, going on after the matched text; a copy name that does
    // not contain the base comes out unchanged.
    for (size_t at = 0;;) {
        auto found = copyName.find(base, at);
        if (found == std::string::npos) {
            out += copyName.substr(at);
            return out;
        }
        out += copyName.substr(at, found - at) + replacement;
        at = found + base.size();
    }
}

std::string KQFileCopyTipWindow::maxLengthString(const std::vector<std::string>& texts) {
    std::string longest;
    size_t length = 0;
    for (const auto& text : texts) {
        const auto n = characters(text).size();
        // Compares characters, not bytes: "abcd" beats "ééé" although the latter takes six bytes.
        if (n >= length) {
            length = n;
            longest = text;
        }
    }
    return longest;
}

KQFileCopyTipWindow::KQFileCopyTipWindow(const std::string& fileCopyName, const std::string& modifyUserName,
                                         const std::string& modifyFileLocation, std::function<void()> finishBlock)
    : QWidget(nullptr, Qt::Window),
      fileCopyName_(fileCopyName),
      modifyUserName_(modifyUserName),
      modifyFileLocation_(modifyFileLocation),
      finishBlock_(std::move(finishBlock)) {
    setObjectName(kDocumentType);
    auto* layout = new QVBoxLayout(this);
    infoLabel_ = new QLabel();
    infoLabel_->setObjectName("infoLabel");
    infoLabel_->setWordWrap(true);
    infoLabel_->setMinimumWidth(380);
    layout->addWidget(infoLabel_);
    auto* rows = new QFormLayout();
    rows->setObjectName("rows");
    layout->addLayout(rows);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    okBtn_ = new QPushButton();
    okBtn_->setObjectName("okBtn");
    okBtn_->setDefault(true);
    buttons->addWidget(okBtn_);
    layout->addLayout(buttons);
    QObject::connect(okBtn_, &QPushButton::clicked, this, [this] { okBtnClicked(); });
    // Comes last because it fills the label, the form and the button made above.
    initliazeUILanguge();
}

// Meant to run once per window: each call appends four more rows to the form.
void KQFileCopyTipWindow::initliazeUILanguge() {
    setWindowTitle(qt(localizedText("ZMB top menu title")));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is taken as
    // the name.
    const std::string fileName = modifyFileLocation_.substr(modifyFileLocation_.rfind('/') + 1);
    const std::string shortened = subStringOfFileCopyName(fileCopyName_, fileName);
    const std::string info = fillLocalizedFormat(localizedText("coediting_sync copy file_message"), {shortened});
    // The copy's name highlighted; the rest is plain text.
    const QString html = QString(info.c_str()).toHtmlEscaped().replace(
        qt(shortened).toHtmlEscaped(), "<span style=\"color:#1A77DA\">" + qt(shortened).toHtmlEscaped() + "</span>");
    infoLabel_->setTextFormat(Qt::RichText);
    infoLabel_->setText(html);
    // A file gone meanwhile has no time to show: a dash.
    std::string modified = "-";
    if (auto facts = platform::FileManager::facts(modifyFileLocation_))
        modified = KQCommonTool::dateToString(platform::Date(facts->modificationDate));
    const std::string parent = modifyFileLocation_.substr(0, modifyFileLocation_.rfind('/'));
    auto* rows = findChild<QFormLayout*>("rows");
    const std::pair<const char*, std::string> values[] = {
        {"coediting_sync copy file_message_name", fileName},
        {"coediting_sync copy file_message_person", modifyUserName_},
        {"coediting_sync copy file_message_time", modified},
        {"coediting_sync copy file_message_locatoin", parent},
    };
    for (const auto& [key, value] : values) {
        auto* field = new QLabel(qt(value));
        // Left to itself QLabel guesses the format, and a name holding tags could be rendered as
        // rich text.
        field->setTextFormat(Qt::PlainText);
        field->setToolTip(qt(value));  // the whole text when it does not fit
        rows->addRow(qt(localizedText(key)), field);
    }
    okBtn_->setText(qt(localizedText("OK")));
}

void KQFileCopyTipWindow::okBtnClicked() {
    // The block runs before the window closes, and an empty one is skipped because calling it
    // would throw.
    if (finishBlock_) finishBlock_();
    close();
}
