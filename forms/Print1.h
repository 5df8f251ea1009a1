#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class TClientDataSet;
class TDBEdit;
class TDBImage;
class TDBText;
class TMaskEdit;
class TfrxDBDataset;
class TfrxReport;

// The lookup and score form, shown modally by the main window's lookup action: finds a
// candidate by exam number and, by the admission calendar, opens printing and score entry.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);

    QWidget* ClientArea;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    QLabel* Label7;
    QLabel* Label8;
    TMaskEdit* MaskEdit1;
    QPushButton* Button1;
    TDBImage* DBImage1;
    QPushButton* Button2;
    QPushButton* Button3;
    TDBEdit* DBEdit1;
    TDBEdit* DBEdit2;
    TDBEdit* DBEdit3;
    TDBEdit* DBEdit4;
    TDBEdit* DBEdit5;
    TDBEdit* DBEdit6;
    TDBEdit* DBEdit7;
    TDBText* DBText1;
    QMenu* PopupMenu1;
    QAction* N1;
    QAction* N2;
    QAction* N3;
    QTimer* Timer1;
    TfrxDBDataset* frxDBDataset1;
    TfrxReport* frxReport1;

    void FormShow();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Timer1Timer();
    void N1Click();
    void N2Click();
    void N3Click();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* createLabel(const char* name, const QRect& geometry, const QString& caption);
    // `field` by its position in the candidate table (CandidateSchema::Field).
    TDBEdit* createDBEdit(const char* name, const QRect& geometry, int field, bool readOnly);
    TClientDataSet* dataSet() const;
    void showRecordFields(bool visible);
    bool printWindowOpen() const;
    // The print action serves the candidate found by the last successful search of this showing,
    // and only while that row is still the current one.
    bool foundRowIsCurrent() const;
    QString describeCandidate() const;

    int m_foundRecNo = 0; // 0: no successful search since the form was shown, or the last failed
};

extern TForm2* Form2;
