#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QListWidget;

// One troubleshooting question of the help page.
struct KQFAQQuestion {
    std::string title;  // localisation key
    std::string url;    // the article on the help site
    std::string act;    // click-statistics event
    std::string page;   // click-statistics page
    static KQFAQQuestion setData(std::string title, std::string url, std::string act, std::string page) {
        return {std::move(title), std::move(url), std::move(act), std::move(page)};
    }
};

// The help page: nine fixed questions; choosing one counts the click and opens its article
// signed in (through the opener the window gives).
class KQFAQView : public QWidget {
public:
    using OpenArticle = std::function<void(const std::string& url)>;
    static const std::vector<KQFAQQuestion>& questions();
    // The help site the articles live on (a setting with this default).
    static constexpr const char* kHelpSite = "https://help.plexo-drive.example/desktop/";

    KQFAQView(OpenArticle open, QWidget* parent = nullptr);
    QListWidget* tableView() const { return table_; }

private:
    QListWidget* table_;
    OpenArticle open_;
};
