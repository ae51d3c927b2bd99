/*
 * Shows a fixed list of help questions and passes the chosen article's address to the opener given
 * by the window. The table is filled in the order of questions(), and the row number is the link
 * back to the question. A choice is counted in the click statistics first and then opened.
 */
#include "app/ui/preferences/KQFAQView.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/usage/KQClyxManager.h"
#include "app/ui/notices/LocalizedFormat.h"

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<KQFAQQuestion>& KQFAQView::questions() {
    static const std::vector<KQFAQQuestion> list = [] {
        const std::vector<std::pair<const char*, const char*>> rows{
            {"zp_guide_no1", "localwaste"}, {"zp_guide_no2", "erroroccur"}, {"zp_guide_no3", "statusunmatch"},
            {"zp_guide_no4", "synchold"},   {"zp_guide_no5", "notdelete"},  {"zp_guide_no6", "filenotfound"},
            {"zp_guide_no7", "anosystem"},  {"zp_guide_no8", "pccapacity"}, {"zp_guide_no9", "failunaccess"}};
        std::vector<KQFAQQuestion> out;
        // The second column serves twice, as the end of the article address and as the event name:
        // synchold is appended to kHelpSite and is also what a click counts. Changing it alters
        // both.
        for (const auto& [key, act] : rows)
            out.push_back(KQFAQQuestion::setData(key, std::string(kHelpSite) + act, act, "zpqaguide"));
        return out;
    }();
    return list;
}

KQFAQView::KQFAQView(OpenArticle open, QWidget* parent) : QWidget(parent), open_(std::move(open)) {
    setObjectName("faqView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 24);
    layout->setSpacing(12);
    auto* title = new QLabel(QString::fromStdString(localizedText("zp_guide_title")));
    title->setStyleSheet("font-size:18px;font-weight:bold;color:#222222;");
    layout->addWidget(title);
    table_ = new QListWidget;
    table_->setFrameShape(QFrame::NoFrame);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setStyleSheet("QListWidget{background:white;outline:none;}"
                          "QListWidget::item{padding:10px 4px;border-bottom:1px solid #E9E9E9;color:#157EFB;}"
                          "QListWidget::item:selected{background:transparent;color:#157EFB;}");
    // Row n must stay questions()[n]; sorting or inserting rows would open the wrong article.
    for (const auto& q : questions()) table_->addItem(QString::fromStdString(localizedText(q.title)));
    layout->addWidget(table_, 1);
    auto* all = new QLabel("<a href='all' style='color:#157EFB'>" +
                           QString::fromStdString(localizedText("zp_guide_golink")).toHtmlEscaped() + "</a>");
    all->setCursor(Qt::PointingHandCursor);
    layout->addWidget(all);
    connect(all, &QLabel::linkActivated, this, [this] {
        // The click counts even when no opener was given.
        KQClyxManager::shared().addEventWithPage("zpqaguide", "goguidect");
        if (open_) open_(kHelpSite);
    });
    connect(table_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when the list has no current item, which would index outside the
        // questions.
        if (row < 0 || row >= static_cast<int>(questions().size())) return;
        const auto& q = questions()[row];
        KQClyxManager::shared().addEventWithPage(q.page, q.act);
        if (open_) open_(q.url);
    });
}
