/*
 * Builds the modal lookup-and-score dialog and drives it from the client module's candidate data
 * set. Every entry, the photo and the ticket report read that same data set. Each showing reopens
 * the data set and hides the record widgets. A search by exam number then records the found row in
 * m_foundRecNo, shows the fields, and enables printing and score entry according to the admission
 * calendar. Timer1 re-checks the calendar every second while the form exists. Saving posts and
 * applies the score, then reports and takes back refused changes through RefusedChanges. Printing
 * serves only the row recorded by the last successful search, and only while it is still current.
 */
#include "forms/Print1.h"

#include "base/candidate/CandidateSchema.h"
#include "base/candidate/EntryMasks.h"
#include "base/core/Clock.h"
#include "base/core/Exception.h"
#include "base/rules/Verdict.h"
#include "data/AdmissionCalendar.h"
#include "data/ClientModuleUnit1.h"
#include "forms/FieldLabel.h"
#include "forms/RefusedChanges.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"
#include "platform/report/ClientDataSetReportSource.h"
#include "platform/report/TfrxDBDataset.h"
#include "platform/report/TfrxReport.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/FormFrame.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TDBEdit.h"
#include "platform/widgets/TDBImage.h"
#include "platform/widgets/TDBText.h"
#include "platform/widgets/TMaskEdit.h"
#include "platform/widgets/WaitCursor.h"
#include "report/TicketReport.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <memory>

TForm2* Form2 = nullptr;

namespace {
using namespace CandidateSchema;

// Tahoma 12 pt at 96 dpi.
constexpr int EntryPixelSize = 16;
} // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("打印准考证"));
    // This must come before any label or entry: createLabel and createDBEdit parent their widgets
    // on ClientArea.
    ClientArea = FormFrame::setUp(this, FormFrame::Kind::ToolWindow, QSize(556, 414));

    Label1 = createLabel("Label1", QRect(37, 51, 85, 19), QStringLiteral("中考准考证"));
    Label2 = createLabel("Label2", QRect(36, 91, 84, 19), QStringLiteral("姓          名"));
    Label3 = createLabel("Label3", QRect(36, 131, 83, 19), QStringLiteral("身 份 证 号"));
    Label4 = createLabel("Label4", QRect(36, 172, 83, 19), QStringLiteral("测 试 专 业"));
    Label5 = createLabel("Label5", QRect(36, 212, 83, 19), QStringLiteral("毕 业 学 校"));
    Label7 = createLabel("Label7", QRect(36, 252, 83, 19), QStringLiteral("家 庭 住 址"));
    Label6 = createLabel("Label6", QRect(36, 293, 83, 19), QStringLiteral("联 系 电 话"));
    Label8 = createLabel("Label8", QRect(269, 51, 68, 19), QStringLiteral("中考成绩"));

    MaskEdit1 = new TMaskEdit(ClientArea);
    MaskEdit1->setObjectName(QStringLiteral("MaskEdit1"));
    MaskEdit1->setGeometry(128, 48, 118, 27);
    MaskEdit1->setFont(FontSetup::tahoma(EntryPixelSize));
    MaskEdit1->setEditMask(EntryMasks::examNumber());
    MaskEdit1->setMaxLength(ExamNumberWidth);
    // The entry starts as ExamNumberWidth spaces, one for each place of the mask, so its text has
    // full width before anything is typed.
    MaskEdit1->setText(QString(ExamNumberWidth, QLatin1Char(' ')));
    MaskEdit1->setAutoSelect(false);

    Button1 = new QPushButton(QStringLiteral("查找"), ClientArea);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(152, 352, 75, 25);

    DBImage1 = new TDBImage(ClientArea);
    DBImage1->setObjectName(QStringLiteral("DBImage1"));
    DBImage1->setGeometry(304, 83, 153, 205);
    DBImage1->setDataField(columnName(Photo));
    DBImage1->setToolTip(QStringLiteral("使用鼠标右键的剪切 复制 粘贴"));
    DBImage1->setFocusPolicy(Qt::StrongFocus);
    // Hidden from the start as well, so that the first showing fetches no picture before the
    // show handler hides it.
    DBImage1->hide();

    Button2 = new QPushButton(QStringLiteral("保存成绩"), ClientArea);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(336, 304, 83, 30);
    Button2->setFont(FontSetup::tahoma(EntryPixelSize, true));
    Button2->hide();

    Button3 = new QPushButton(QStringLiteral("打印"), ClientArea);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button3->setGeometry(352, 352, 75, 25);
    Button3->hide();

    // Return in an entry must not press a button of its own accord.
    for (QPushButton* b : {Button1, Button2, Button3}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    DBEdit1 = createDBEdit("DBEdit1", QRect(128, 88, 121, 27), StudentName, true);
    DBEdit2 = createDBEdit("DBEdit2", QRect(128, 128, 170, 27), Sfz, true);
    DBEdit3 = createDBEdit("DBEdit3", QRect(128, 168, 121, 27), Zhuanye, true);
    DBEdit4 = createDBEdit("DBEdit4", QRect(128, 208, 170, 27), School, true);
    DBEdit5 = createDBEdit("DBEdit5", QRect(128, 248, 170, 27), Addr, true);
    DBEdit6 = createDBEdit("DBEdit6", QRect(128, 288, 121, 27), Tel, true);
    // Only the score entry is writable; its text is what Button2Click posts and applies. DBEdit1
    // to DBEdit6 are display-only.
    DBEdit7 = createDBEdit("DBEdit7", QRect(343, 48, 57, 27), Zkcj, false);

    DBText1 = new TDBText(ClientArea);
    DBText1->setObjectName(QStringLiteral("DBText1"));
    DBText1->setGeometry(440, 56, 81, 17);
    DBText1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DBText1->setDataField(columnName(Ceshihege));

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    N1 = PopupMenu1->addAction(QStringLiteral("复制"));
    N1->setObjectName(QStringLiteral("N1"));
    N2 = PopupMenu1->addAction(QStringLiteral("粘贴"));
    N2->setObjectName(QStringLiteral("N2"));
    N3 = PopupMenu1->addAction(QStringLiteral("剪切"));
    N3->setObjectName(QStringLiteral("N3"));
    // The copy, paste and cut menu appears only over the photo, placed at the click point mapped
    // to screen coordinates.
    DBImage1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DBImage1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(DBImage1->mapToGlobal(pos)); });

    setTabOrder(MaskEdit1, Button1);
    setTabOrder(Button1, DBImage1);
    setTabOrder(DBImage1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, DBEdit1);
    setTabOrder(DBEdit1, DBEdit2);
    setTabOrder(DBEdit2, DBEdit3);
    setTabOrder(DBEdit3, DBEdit4);
    setTabOrder(DBEdit4, DBEdit5);
    setTabOrder(DBEdit5, DBEdit6);
    setTabOrder(DBEdit6, DBEdit7);

    frxDBDataset1 = new TfrxDBDataset(this);
    frxDBDataset1->setObjectName(QStringLiteral("frxDBDataset1"));
    frxReport1 = new TfrxReport(this);
    frxReport1->setObjectName(QStringLiteral("frxReport1"));
    // The report and its dataset are paired here once; the data source is attached only when the
    // client module exists.
    TicketReport::setUp(*frxReport1, *frxDBDataset1);

    // The module is created before this form at start-up; the main window's own tests
    // build the form alone.
    if (ClientModule1) {
        TClientDataSet* data = ClientModule1->ClientDataSet1;
        for (TDBEdit* e : {DBEdit1, DBEdit2, DBEdit3, DBEdit4, DBEdit5, DBEdit6, DBEdit7})
            e->setDataSet(data);
        DBText1->setDataSet(data);
        DBImage1->setDataSet(data);
        // The ticket reads the same data set as the entries, so it prints whatever row is current
        // when Button3Click prepares it.
        frxDBDataset1->setSource(std::make_unique<ClientDataSetReportSource>(data));
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The timer fires once a second, so the buttons and score widgets follow the calendar while
    // the form stays open. It is started only after its handler is connected.
    Timer1->setInterval(1000);

    EventDispatcher::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    EventDispatcher::connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    EventDispatcher::connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    EventDispatcher::connect(N1, &QAction::triggered, this, [this] { N1Click(); });
    EventDispatcher::connect(N2, &QAction::triggered, this, [this] { N2Click(); });
    EventDispatcher::connect(N3, &QAction::triggered, this, [this] { N3Click(); });
    EventDispatcher::connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer1->start();
}

QLabel* TForm2::createLabel(const char* name, const QRect& geometry, const QString& caption)
{
    return FieldLabel::create(ClientArea, name, geometry, caption);
}

// `field` is turned into a column name here, so callers pass CandidateSchema positions and never
// column strings.
TDBEdit* TForm2::createDBEdit(const char* name, const QRect& geometry, int field, bool readOnly)
{
    auto* edit = new TDBEdit(ClientArea);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setFont(FontSetup::tahoma(EntryPixelSize));
    FontSetup::followDrawingFace(edit);
    edit->setDataField(columnName(field));
    edit->setReadOnly(readOnly);
    return edit;
}

// This throws instead of returning null, so every handler that starts with it stops before
// touching any widget when the module is absent.
TClientDataSet* TForm2::dataSet() const
{
    if (!ClientModule1)
        throw Exception(QStringLiteral("考生数据尚未载入"));
    return ClientModule1->ClientDataSet1;
}

// Both ends of the print window count as open: a clock reading equal to the start or to the end
// passes.
bool TForm2::printWindowOpen() const
{
    // The clock is read for each comparison, as the calendar's tests are made one by one.
    return Clock::currentDateTime() >= AdmissionCalendar::printWindowStart() &&
           Clock::currentDateTime() <= AdmissionCalendar::printWindowEnd();
}

// This is false when no search has succeeded, the data set is closed, a row is being inserted, or
// the current row has moved. For example, a found RecNo of 5 fails once RefusedChanges::revert
// leaves row 4 current.
bool TForm2::foundRowIsCurrent() const
{
    if (m_foundRecNo == 0 || !ClientModule1)
        return false;
    const TClientDataSet* data = ClientModule1->ClientDataSet1;
    return data->Active() && data->state() != TClientDataSet::State::Insert && data->RecNo() == m_foundRecNo;
}

// This reads the current row, so callers position it first. It relies on ClientModule1 being set,
// which Button2Click's earlier dataSet call has already ensured.
QString TForm2::describeCandidate() const
{
    const TClientDataSet* data = ClientModule1->ClientDataSet1;
    return QStringLiteral("%1（中考准考证 %2）")
        .arg(data->FieldByName(columnName(StudentName))->Text().trimmed(),
             data->FieldByName(columnName(KH))->Text().trimmed());
}

// DBEdit7 is left out because the score window, not the search, decides whether it is shown.
void TForm2::showRecordFields(bool visible)
{
    for (TDBEdit* e : {DBEdit1, DBEdit2, DBEdit3, DBEdit4, DBEdit5, DBEdit6})
        e->setVisible(visible);
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show is the window coming back from being minimised, not being shown.
    if (!event->spontaneous())
        EventDispatcher::run([this] { FormShow(); });
}

// FormClose runs only while the form is visible, so a done on a form that is already hidden does
// not run it again.
void TForm2::done(int result)
{
    if (isVisible())
        EventDispatcher::run([this] { FormClose(); });
    QDialog::done(result);
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    // The form has no cancel button: Escape belongs to the entries, it does not close the form.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Close followed by Open reloads the rows, so this showing does not start from the data of an
// earlier one.
void TForm2::FormShow()
{
    // Whatever was found before this showing is not for the candidate now at the computer.
    m_foundRecNo = 0;
    TClientDataSet* data = dataSet();
    {
        WaitCursor wait;
        data->Close();
        data->Open();
    }
    MaskEdit1->clear();
    showRecordFields(false);
    DBEdit7->hide();
    DBText1->hide();
    DBImage1->hide();
    Label8->hide();
    MaskEdit1->setFocus();
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    Button3->setEnabled(false);
}

void TForm2::Button1Click()
{
    TClientDataSet* data = dataSet();
    if (!data->Active()) {
        WaitCursor wait;
        data->Open();
    }
    // This is cleared before Locate, so a failed search also withdraws the previous candidate from
    // printing.
    m_foundRecNo = 0;
    // With loPartialKey, the typed text matches an exam number that begins with it; the first such
    // row becomes current.
    if (data->Locate(columnName(KH), MaskEdit1->text(), LocateOption::loPartialKey)) {
        m_foundRecNo = data->RecNo();
        showRecordFields(true);
        DBImage1->hide();
        Button2->hide();
        Button3->setEnabled(false);
        if (printWindowOpen()) {
            Button3->show();
            Button3->setEnabled(true);
        } else {
            Button3->setEnabled(false);
        }
        // The score widgets appear only when the calendar allows a verdict check and the
        // candidate's Ceshihege text counts as passed; otherwise they stay hidden for this
        // candidate.
        if (AdmissionCalendar::verdictCheck(Clock::currentDateTime()) &&
            Verdict::isPassed(data->Fields(Ceshihege)->Text())) {
            Button2->show();
            Button2->setEnabled(true);
            DBEdit7->show();
            DBEdit7->setEnabled(true);
            Label8->show();
            DBImage1->hide();
            DBText1->show();
            return;
        }
        DBEdit7->hide();
        Label8->hide();
        DBText1->hide();
        return;
    }
    // On a miss, the form returns to its just-shown state, apart from Button1, which stays
    // enabled.
    MaskEdit1->clear();
    showRecordFields(false);
    DBEdit7->hide();
    DBImage1->hide();
    Button2->setEnabled(false);
    Button3->setEnabled(false);
    Label8->hide();
    DBText1->hide();
}

void TForm2::Button2Click()
{
    TClientDataSet* data = dataSet();
    // The entry may still show a refused score that has left the change log: what it shows is
    // what is saved.
    if (TField* score = data->FindField(columnName(Zkcj));
        score && DBEdit7->isVisible() && DBEdit7->text() != score->Text())
        score->SetText(DBEdit7->text());
    // Post puts the edit into the change log; ApplyUpdates below sends it. With zero allowed
    // errors, the apply ends at the first refusal and leaves later changes skipped.
    data->Post();

    // A refused change is reported and taken out of the change log, so that it does not stop
    // every later save; changes the server skipped after it go out again at once.
    // Each round that does not end the loop takes at least one change out of the log.
    for (int round = 0, rounds = data->ChangeCount(); round < rounds && data->ChangeCount() > 0; ++round) {
        int failed = 0;
        {
            WaitCursor wait;
            failed = data->ApplyUpdates(0);
        }
        if (failed == 0)
            return;

        // The current row is kept because the loop below moves the data set to each refused row so
        // describeCandidate can read it.
        const int current = data->RecNo();
        const RefusedChanges refused(*data, QStringLiteral("应用服务器没有接受这项修改。"));
        QStringList lines;
        for (const RefusedChanges::Refusal& r : refused.refusals()) {
            data->SetRecNo(r.recNo);
            lines << QStringLiteral("考生%1的成绩没有保存：%2").arg(describeCandidate(), r.reason);
        }
        data->SetRecNo(current);
        MessageBox::showMessage(lines.join(QLatin1Char('\n')), this);

        // The box is closed: take the refused changes back. The entry keeps the refused text of
        // the current candidate, so it can be corrected and saved again.
        const bool currentRefused = refused.includes(current);
        // The refused text is read before revert, which puts back the field's earlier value.
        const QString refusedText =
            currentRefused ? data->FieldByName(columnName(Zkcj))->Text() : QString();
        refused.revert(*data);
        if (currentRefused)
            DBEdit7->setText(refusedText);
        // If nothing was skipped, every change was attempted, so another round has nothing new to
        // send.
        if (!refused.skipped())
            return;
    }
}

void TForm2::Button3Click()
{
    // Never the ticket of a candidate this showing's searches did not find.
    if (!foundRowIsCurrent())
        return;
    // The template is reloaded for each print, so each ticket is prepared from the template file
    // as it is at that moment.
    frxReport1->LoadFromFile(TicketReport::kTemplateFileName);
    {
        // The ticket carries the photo, which may still have to come from the server.
        WaitCursor wait;
        frxReport1->PrepareReport(true);
    }
    frxReport1->ShowReport(true);
}

// Outside the score window, this hides the score widgets even if a search showed them. Inside it,
// nothing is shown; only Button1Click shows them.
void TForm2::Timer1Timer()
{
    Button3->setEnabled(printWindowOpen() && foundRowIsCurrent());
    if (AdmissionCalendar::scoreOpen(Clock::currentDateTime())) {
        DBImage1->hide();
    } else {
        Label8->hide();
        DBEdit7->setEnabled(false);
        DBEdit7->hide();
        DBText1->hide();
    }
}

void TForm2::FormClose()
{
    // This deactivates the data set so the next FormShow opens it afresh; it throws like dataSet
    // when the module is absent.
    dataSet()->SetActive(false);
}

// Handlers for the photo's context menu: each one passes straight to the image widget's clipboard
// operation.
void TForm2::N1Click()
{
    DBImage1->CopyToClipboard();
}

void TForm2::N2Click()
{
    DBImage1->PasteFromClipboard();
}

void TForm2::N3Click()
{
    DBImage1->CutToClipboard();
}
