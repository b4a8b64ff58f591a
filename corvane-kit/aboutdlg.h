#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class CAboutDlg;
}

// The about box: the program's icon, name and version, and an OK button. Opened modally
// by the main dialog; user-interface thread.
class CAboutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget *parent = nullptr);
    ~CAboutDlg() override;

private slots:
    void on_okButton_clicked();

private:
    std::unique_ptr<Ui::CAboutDlg> ui;
};
