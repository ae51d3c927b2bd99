#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QLabel;
class QPushButton;

// Tells the user that a file someone else changed while it was open here is saved as a separate
// conflict copy: the copy's name, who changed the file, when, and where it lies. OK runs the
// finish block (which makes the copy) and closes the window; closing it otherwise runs nothing.
class KQFileCopyTipWindow : public QWidget {
public:
    static constexpr const char* kDocumentType = "KQFileCopyTipDocumentType";

    KQFileCopyTipWindow(const std::string& fileCopyName, const std::string& modifyUserName,
                        const std::string& modifyFileLocation, std::function<void()> finishBlock);
    void okBtnClicked();

    // The copy's name with the changed file's base name cut so that it stays about 18
    // characters long; names of 15 characters or fewer stay whole.
    static std::string subStringOfFileCopyName(const std::string& copyName, const std::string& originFileName);
    // The longest text (of equal lengths the later one); "" for none.
    static std::string maxLengthString(const std::vector<std::string>& texts);

    QLabel* infoLabel() const { return infoLabel_; }
    QPushButton* okBtn() const { return okBtn_; }

private:
    void initliazeUILanguge();

    std::string fileCopyName_, modifyUserName_, modifyFileLocation_;
    std::function<void()> finishBlock_;
    QLabel* infoLabel_;
    QPushButton* okBtn_;
};
