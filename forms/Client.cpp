#include "forms/Client.h"

#include "base/candidate/CandidateSchema.h"
#include "base/candidate/EntryMasks.h"
#include "base/candidate/Subjects.h"
#include "base/core/Exception.h"
#include "data/ClientModuleUnit1.h"
#include "forms/FieldLabel.h"
#include "forms/RefusedChanges.h"
#include "platform/dataset/TClientDataSet.h"
#include "platform/dataset/TField.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FontSetup.h"
#include "platform/widgets/FormFrame.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/SystemColors.h"
#include "platform/widgets/TMaskEdit.h"
#include "platform/widgets/WaitCursor.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>

TForm1* Form1 = nullptr;

namespace {
using namespace CandidateSchema;

const QColor Olive(128, 128, 0);
constexpr int LabelFontPx = 16; // 12 pt
constexpr int EntryFontPx = 16;

// The one candidate table. Start-up never shows this form before the data module exists; should
// it happen, the table counts as closed.
TClientDataSet* candidateTable()
{
    if (!ClientModule1)
        throw DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    return ClientModule1->ClientDataSet1;
}
} // namespace

TForm1::TForm1(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("霁川中学特长生报名表"));
    ClientArea = FormFrame::setUp(this, FormFrame::Kind::SizeableToolWindow, QSize(560, 404));

    Label1 = createLabel("Label1", QRect(36, 58, 85, 19), QStringLiteral("中考准考证"));
    Label2 = createLabel("Label2", QRect(36, 94, 89, 19), QStringLiteral("姓           名"));
    Label3 = createLabel("Label3", QRect(36, 130, 83, 19), QStringLiteral("身 份 证 号"));
    Label4 = createLabel("Label4", QRect(36, 166, 83, 19), QStringLiteral("测 试 专 业"));
    Label5 = createLabel("Label5", QRect(36, 202, 83, 19), QStringLiteral("毕 业 学 校"));
    Label6 = createLabel("Label6", QRect(36, 238, 83, 19), QStringLiteral("联 系 电 话"));
    Label7 = createLabel("Label7", QRect(36, 275, 83, 19), QStringLiteral("家 庭 住 址"));

    MaskEdit1 =
        createMaskEdit("MaskEdit1", QRect(143, 57, 118, 27), EntryMasks::examNumber(), ExamNumberWidth);
    // Only the exam number keeps its cursor on entering; the identity number selects its text.
    MaskEdit1->setAutoSelect(false);
    Edit1 = createEdit("Edit1", QRect(144, 90, 121, 27));
    MaskEdit2 = createMaskEdit("MaskEdit2", QRect(144, 126, 169, 27), EntryMasks::identityNumber(),
                               IdentityNumberWidth);

    ComboBox1 = new QComboBox(ClientArea);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(144, 163, 145, 27);
    ComboBox1->setEditable(false);
    ComboBox1->setFont(FontSetup::tahoma(EntryFontPx));
    QPalette comboPalette = ComboBox1->palette();
    comboPalette.setColor(QPalette::Text, SystemColors::windowText());
    comboPalette.setColor(QPalette::ButtonText, SystemColors::windowText());
    ComboBox1->setPalette(comboPalette);
    ComboBox1->addItems(Subjects::entries());
    ComboBox1->setCurrentIndex(-1);

    Edit2 = createEdit("Edit2", QRect(143, 199, 121, 27));
    Edit3 = createEdit("Edit3", QRect(143, 235, 121, 27));
    Edit4 = createEdit("Edit4", QRect(143, 272, 218, 27));

    Button1 = new QPushButton(QStringLiteral("保存信息"), ClientArea);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(224, 321, 129, 50);
    Button1->setFont(FontSetup::tahoma(LabelFontPx, true));
    QPalette buttonPalette = Button1->palette();
    buttonPalette.setColor(QPalette::ButtonText, Olive);
    Button1->setPalette(buttonPalette);
    Button1->setToolTip(QStringLiteral("保存信息后  不再允许修改"));
    // Enter in an entry must not press the button past the masks' check on leaving.
    Button1->setAutoDefault(false);
    Button1->setDefault(false);

    setTabOrder(MaskEdit1, Edit1);
    setTabOrder(Edit1, MaskEdit2);
    setTabOrder(MaskEdit2, ComboBox1);
    setTabOrder(ComboBox1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, Edit4);
    setTabOrder(Edit4, Button1);

    EventDispatcher::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

QLabel* TForm1::createLabel(const char* name, const QRect& geometry, const QString& caption)
{
    return FieldLabel::create(ClientArea, name, geometry, caption);
}

QLineEdit* TForm1::createEdit(const char* name, const QRect& geometry)
{
    auto* edit = new QLineEdit(ClientArea);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setFont(FontSetup::tahoma(EntryFontPx));
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, SystemColors::windowText());
    edit->setPalette(palette);
    FontSetup::followDrawingFace(edit);
    return edit;
}

TMaskEdit* TForm1::createMaskEdit(const char* name, const QRect& geometry, const QString& mask, int maxLength)
{
    auto* edit = new TMaskEdit(ClientArea);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(geometry);
    edit->setFont(FontSetup::tahoma(EntryFontPx));
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, SystemColors::windowText());
    edit->setPalette(palette);
    edit->setEditMask(mask);
    edit->setMaxLength(maxLength);
    return edit;
}

QString TForm1::subject() const
{
    const int index = ComboBox1->currentIndex();
    return index < 0 ? QString() : ComboBox1->itemText(index);
}

void TForm1::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A spontaneous show is the window coming back from being minimised, not being shown.
    if (!event->spontaneous())
        EventDispatcher::run([this] { FormShow(); });
}

void TForm1::done(int result)
{
    // Closing by the frame, by Escape or from code all end here.
    const bool wasVisible = isVisible();
    QDialog::done(result);
    if (wasVisible)
        EventDispatcher::run([this] { FormClose(); });
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // No button of this form cancels it: Escape belongs to the entries, and a candidate pressing
    // it twice must not lose the opened table.
    if (event->matches(QKeySequence::Cancel))
        return;
    QDialog::keyPressEvent(event);
}

void TForm1::FormShow()
{
    if (!ClientModule1)
        return;
    TClientDataSet* table = ClientModule1->ClientDataSet1;
    if (table->Active())
        return;
    WaitCursor wait;
    table->SetActive(true);
}

void TForm1::FormClose()
{
    if (ClientModule1)
        ClientModule1->ClientDataSet1->SetActive(false);
}

void TForm1::Button1Click()
{
    TClientDataSet* table = candidateTable();
    if (table->Locate(columnName(KH), MaskEdit1->value(), LocateOption::loPartialKey)) {
        MessageBox::showMessage(QStringLiteral("重复考号,你已经报名！"), this);
        return;
    }

    table->Insert();
    {
        // A row the table refuses is dropped, so the next save takes the entries as they are then.
        auto unposted = qScopeGuard([table] { table->Cancel(); });
        table->Fields(KH)->SetText(MaskEdit1->value());
        table->Fields(StudentName)->SetText(Edit1->text());
        table->Fields(Sfz)->SetText(MaskEdit2->value());
        table->Fields(Zhuanye)->SetText(subject());
        table->Fields(School)->SetText(Edit2->text());
        table->Fields(Tel)->SetText(Edit3->text());
        table->Fields(Addr)->SetText(Edit4->text());
        table->Post();
        unposted.dismiss();
    }

    QStringList refusals;
    {
        // A row that may not have reached the server leaves memory: kept, it would make the
        // corrected entries a duplicate and go out again with every later save.
        auto unsent = qScopeGuard([table] {
            if (table->Active())
                table->RevertRecord();
        });
        int failed = 0;
        {
            WaitCursor wait;
            failed = table->ApplyUpdates(0);
        }
        unsent.dismiss();
        if (failed != 0) {
            // So does a row the server refused.
            const RefusedChanges refused(*table, QStringLiteral("应用服务器没有接受这条报名信息。"));
            refusals = refused.reasons();
            refused.revert(*table);
        }
    }
    if (!refusals.isEmpty()) {
        // The entries stay, so the candidate can correct them and save again.
        MessageBox::showMessage(refusals.join(QLatin1Char('\n')), this);
        return;
    }

    MaskEdit1->clear();
    Edit1->clear();
    MaskEdit2->clear();
    ComboBox1->setCurrentIndex(0);
    Edit2->clear();
    Edit3->clear();
    Edit4->clear();
    MessageBox::showMessage(QStringLiteral("                       保存成功"), this);
}
