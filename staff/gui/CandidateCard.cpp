/*
 * Builds a card for one candidate with three separately saved parts (registration fields, result
 * fields and the photo), plus actions that open child dialogs for deletion, access codes and the
 * audit. m_candidate holds the row as last returned by the server. Each save compares the entries
 * with that row and sends only what differs. It then refills the whole card from the row the
 * server returns through setCandidate() and emits candidateChanged. Refusals from StaffClient
 * become Exceptions with a heading, and the status label reports what was saved or that nothing
 * changed.
 */
#include "staff/gui/CandidateCard.h"

#include "base/candidate/CandidateSchema.h"
#include "base/candidate/EntryMasks.h"
#include "base/candidate/Subjects.h"
#include "base/core/Exception.h"
#include "base/rules/Verdict.h"
#include "platform/widgets/EventDispatcher.h"
#include "platform/widgets/FileDialogs.h"
#include "platform/widgets/MessageBox.h"
#include "platform/widgets/TMaskEdit.h"
#include "platform/widgets/WaitCursor.h"
#include "staff/core/StaffClient.h"
#include "staff/core/StaffRefusal.h"
#include "staff/gui/AccessCodeDialog.h"
#include "staff/gui/AuditDialog.h"
#include "staff/gui/DeleteDialog.h"
#include "staff/gui/PhotoDropLabel.h"
#include "staff/gui/RefusalText.h"

#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Lower- and upper-case extensions are both listed, so the filter matches on case-sensitive file
// systems too.
const QString PictureFilter = QStringLiteral("照片 (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG);;所有文件 (*)");

QLineEdit* lineEdit(const char* name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

TMaskEdit* maskEdit(const char* name, const QString& mask, int width, QWidget* parent)
{
    auto* edit = new TMaskEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setEditMask(mask);
    edit->setMaxLength(width);
    edit->setAutoSelect(false);
    return edit;
}

QPushButton* button(const char* name, const QString& caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

// What a masked entry holds for the server: all blank is no value at all.
QString maskedValue(const TMaskEdit* edit)
{
    const QString value = edit->value();
    // For example, an identity number entry holding only blanks gives an empty string, not the
    // padded blanks.
    return value.trimmed().isEmpty() ? QString() : value;
}
} // namespace

// Widgets are created and connected first. setCandidate() at the end fills them and loads the
// photo, so every entry must already exist.
CandidateCard::CandidateCard(StaffClient& client, const Candidate& candidate, QWidget* parent)
    : QDialog(parent), m_client(client)
{
    setObjectName(QStringLiteral("candidateCard"));

    auto* registration = new QGroupBox(QStringLiteral("报名信息"), this);
    examNumberEdit =
        maskEdit("examNumberEdit", EntryMasks::examNumber(), CandidateSchema::ExamNumberWidth, registration);
    nameEdit = lineEdit("nameEdit", registration);
    identityNumberEdit = maskEdit("identityNumberEdit", EntryMasks::identityNumber(),
                                  CandidateSchema::IdentityNumberWidth, registration);
    sexLabel = new QLabel(registration);
    sexLabel->setObjectName(QStringLiteral("sexLabel"));
    sexLabel->setToolTip(QStringLiteral("由服务器按身份证号第17位填写"));
    subjectCombo = new QComboBox(registration);
    subjectCombo->setObjectName(QStringLiteral("subjectCombo"));
    schoolEdit = lineEdit("schoolEdit", registration);
    telEdit = lineEdit("telEdit", registration);
    addrEdit = lineEdit("addrEdit", registration);
    saveRegistrationButton = button("saveRegistrationButton", QStringLiteral("保存报名信息"), registration);
    auto* registrationForm = new QFormLayout(registration);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::KH), examNumberEdit);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::StudentName), nameEdit);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::Sfz), identityNumberEdit);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::Sex), sexLabel);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::Zhuanye), subjectCombo);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::School), schoolEdit);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::Tel), telEdit);
    registrationForm->addRow(Candidate::fieldLabel(CandidateField::Addr), addrEdit);
    registrationForm->addRow(QString(), saveRegistrationButton);
    // Wide enough for the whole identity number and an address without scrolling.
    const int entryWidth = fontMetrics().horizontalAdvance(QLatin1Char('0')) * 26;
    for (QWidget* entry : std::initializer_list<QWidget*>{examNumberEdit, nameEdit, identityNumberEdit,
                                                          subjectCombo, schoolEdit, telEdit, addrEdit})
        entry->setMinimumWidth(entryWidth);

    auto* results = new QGroupBox(QStringLiteral("专业测试"), this);
    ticketEdit = lineEdit("ticketEdit", results);
    roomEdit = lineEdit("roomEdit", results);
    verdictCombo = new QComboBox(results);
    verdictCombo->setObjectName(QStringLiteral("verdictCombo"));
    scoreEdit = lineEdit("scoreEdit", results);
    scoreEdit->setPlaceholderText(QStringLiteral("（未填写）"));
    scoreEdit->setToolTip(QStringLiteral("只有专业测试结果为“合格”的考生才有中考成绩；清空即删除成绩"));
    saveResultsButton = button("saveResultsButton", QStringLiteral("保存测试信息"), results);
    auto* resultsForm = new QFormLayout(results);
    resultsForm->addRow(Candidate::fieldLabel(CandidateField::Ceshih), ticketEdit);
    resultsForm->addRow(Candidate::fieldLabel(CandidateField::Kc), roomEdit);
    resultsForm->addRow(Candidate::fieldLabel(CandidateField::Ceshihege), verdictCombo);
    resultsForm->addRow(Candidate::fieldLabel(CandidateField::Zkcj), scoreEdit);
    resultsForm->addRow(QString(), saveResultsButton);

    auto* photo = new QGroupBox(QStringLiteral("照片"), this);
    photoLabel = new PhotoDropLabel(photo);
    choosePhotoButton = button("choosePhotoButton", QStringLiteral("选择照片…"), photo);
    photoSetByLabel = new QLabel(photo);
    photoSetByLabel->setObjectName(QStringLiteral("photoSetByLabel"));
    photoSetByLabel->setWordWrap(true);
    auto* photoLayout = new QVBoxLayout(photo);
    photoLayout->addWidget(photoLabel, 0, Qt::AlignHCenter);
    photoLayout->addWidget(photoSetByLabel);
    photoLayout->addWidget(choosePhotoButton);
    photoLayout->addStretch();

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setWordWrap(true);
    deleteButton = button("deleteButton", QStringLiteral("删除考生…"), this);
    issueCodeButton = button("issueCodeButton", QStringLiteral("发放查询码…"), this);
    auditButton = button("auditButton", QStringLiteral("操作记录…"), this);
    closeButton = button("closeButton", QStringLiteral("关闭"), this);

    auto* top = new QHBoxLayout;
    top->addWidget(registration, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(photo);
    side->addWidget(results);
    top->addLayout(side);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(deleteButton);
    bottom->addWidget(issueCodeButton);
    bottom->addWidget(auditButton);
    bottom->addWidget(statusLabel, 1);
    bottom->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    EventDispatcher::connect(saveRegistrationButton, &QPushButton::clicked, this,
                             [this] { saveRegistration(); });
    EventDispatcher::connect(saveResultsButton, &QPushButton::clicked, this, [this] { saveResults(); });
    EventDispatcher::connect(choosePhotoButton, &QPushButton::clicked, this, [this] { choosePhoto(); });
    // A dropped file takes the same path as a chosen one, wrapped in EventDispatcher::run like the
    // button handlers.
    connect(photoLabel, &PhotoDropLabel::fileDropped, this,
            [this](const QString& file) { EventDispatcher::run([this, file] { setPhotoFromFile(file); }); });
    EventDispatcher::connect(deleteButton, &QPushButton::clicked, this, [this] { askDelete(); });
    EventDispatcher::connect(issueCodeButton, &QPushButton::clicked, this, [this] { askIssueCode(); });
    EventDispatcher::connect(auditButton, &QPushButton::clicked, this, [this] { showAudit(); });
    // Changing the verdict decides again whether the score entry is enabled.
    connect(verdictCombo, &QComboBox::currentTextChanged, this, [this] { updateScoreEntry(); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

    setCandidate(candidate);
}

QString CandidateCard::describe() const
{
    // Used in the title, prompts and messages, built from the trimmed StudentName and KH.
    return QStringLiteral("%1（中考准考证号 %2）")
        .arg(m_candidate.trimmed(CandidateField::StudentName), m_candidate.trimmed(CandidateField::KH));
}

void CandidateCard::selectText(QComboBox* combo, const QString& text)
{
    // A stored value the list does not offer is shown as it is, so that saving keeps it.
    int index = combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // The item is added at the end. setCandidate() clears the combo before each fill, so such an
    // item does not carry over to another row.
    if (index < 0) {
        combo->addItem(text);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void CandidateCard::setCandidate(const Candidate& candidate)
{
    m_candidate = candidate;
    // Every field is reset from candidate, so after a save the card shows the server's row and not
    // what was typed.
    setWindowTitle(QStringLiteral("考生 %1").arg(describe()));
    examNumberEdit->setText(candidate.value(CandidateField::KH));
    nameEdit->setText(candidate.value(CandidateField::StudentName));
    identityNumberEdit->setText(candidate.value(CandidateField::Sfz));
    sexLabel->setText(candidate.trimmed(CandidateField::Sex));
    subjectCombo->clear();
    subjectCombo->addItems(Subjects::entries());
    selectText(subjectCombo, candidate.value(CandidateField::Zhuanye));
    schoolEdit->setText(candidate.value(CandidateField::School));
    telEdit->setText(candidate.value(CandidateField::Tel));
    addrEdit->setText(candidate.value(CandidateField::Addr));
    ticketEdit->setText(candidate.trimmed(CandidateField::Ceshih));
    roomEdit->setText(candidate.trimmed(CandidateField::Kc));
    verdictCombo->clear();
    verdictCombo->addItems(Verdict::choices());
    selectText(verdictCombo, candidate.verdict());
    scoreEdit->setText(candidate.trimmed(CandidateField::Zkcj));
    updateScoreEntry();
    {
        const WaitCursor wait;
        // The photo is fetched by the Photo field's value. hasPhoto() after this call decides the
        // set-by note and the button caption.
        photoLabel->setPhoto(m_client.photo(candidate.value(CandidateField::Photo)));
    }
    const QString setBy = m_client.photoSetBy(candidate.value(CandidateField::Photo));
    // No photo leaves the note empty. The value "web" is shown as an online upload by the
    // candidate, an empty value as not recorded, and anything else as who set it.
    photoSetByLabel->setText(!photoLabel->hasPhoto()         ? QString()
                             : setBy == QLatin1String("web") ? QStringLiteral("考生本人网上上传")
                             : setBy.isEmpty()               ? QStringLiteral("设置者未记录")
                                                             : QStringLiteral("由 %1 设置").arg(setBy));
    choosePhotoButton->setText(photoLabel->hasPhoto() ? QStringLiteral("更换照片…")
                                                      : QStringLiteral("选择照片…"));
}

void CandidateCard::updateScoreEntry()
{
    // A score belongs to a pass; one kept under another verdict stays visible, to be cleared.
    const bool passed = Verdict::isPassed(verdictCombo->currentText());
    // Example: a non-passing verdict with a blank score disables the entry; the same verdict with
    // score 85 keeps it enabled, so the score can be cleared.
    scoreEdit->setEnabled(passed || !scoreEdit->text().trimmed().isEmpty());
}

void CandidateCard::setKnownRooms(const QStringList& rooms)
{
    // Each call installs a new case-insensitive completer offering the given rooms.
    auto* completer = new QCompleter(rooms, roomEdit);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    roomEdit->setCompleter(completer);
}

void CandidateCard::saveRegistration()
{
    // What the last save said is no longer news: a refusal must not stand over "已保存".
    statusLabel->clear();
    // Masks are checked before anything is compared or sent, so an invalid entry throws and
    // nothing reaches the server.
    if (!examNumberEdit->isValueValid())
        throw Exception(QStringLiteral("中考准考证号应为 12 位数字。"));
    if (!identityNumberEdit->isValueValid())
        throw Exception(QStringLiteral("身份证号应为 17 位数字加最后一位数字或 X。"));
    const QList<QPair<CandidateField, QString>> entries = {
        {CandidateField::KH, maskedValue(examNumberEdit)},
        {CandidateField::StudentName, nameEdit->text()},
        {CandidateField::Sfz, maskedValue(identityNumberEdit)},
        {CandidateField::Zhuanye, subjectCombo->currentText()},
        {CandidateField::School, schoolEdit->text()},
        {CandidateField::Tel, telEdit->text()},
        {CandidateField::Addr, addrEdit->text()},
    };
    // Only fields that differ from m_candidate are sent. Every field except Sfz is compared
    // exactly, so a change in spaces counts.
    QList<QPair<CandidateField, QString>> changed;
    for (const auto& [field, value] : entries) {
        const QString before = m_candidate.value(field);
        // A masked entry pads what it shows; only a different number counts as a change.
        const bool same =
            field == CandidateField::Sfz ? value.trimmed() == before.trimmed() : value == before;
        if (!same)
            changed.append({field, value});
    }
    // When nothing changed, the card reports it without calling the server.
    if (changed.isEmpty()) {
        statusLabel->setText(QStringLiteral("报名信息没有修改。"));
        return;
    }
    Candidate row;
    try {
        const WaitCursor wait;
        row = m_client.correct(m_candidate.id, changed);
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("报名信息没有保存"), refusal));
    }
    // m_candidate becomes the returned row, so the next comparison is against what the server
    // stored.
    setCandidate(row);
    statusLabel->setText(QStringLiteral("报名信息已保存。"));
    // Emitted with the server's row after the card has been refilled.
    emit candidateChanged(row);
}

void CandidateCard::saveResults()
{
    statusLabel->clear();
    // Compares the trimmed entry with the trimmed stored value, reading the verdict through
    // verdict(). It returns nullopt for unchanged, otherwise the trimmed new value, with an empty
    // string for an emptied entry. Example: stored room "A1" typed as " A1 " gives nullopt; typed
    // as "" gives "".
    const auto changedValue = [this](CandidateField field, const QString& value) -> std::optional<QString> {
        const QString stored =
            field == CandidateField::Ceshihege ? m_candidate.verdict() : m_candidate.trimmed(field);
        if (value.trimmed() == stored)
            return std::nullopt;
        return value.trimmed();
    };
    const auto ceshih = changedValue(CandidateField::Ceshih, ticketEdit->text());
    const auto kc = changedValue(CandidateField::Kc, roomEdit->text());
    const auto verdict = changedValue(CandidateField::Ceshihege, verdictCombo->currentText());
    // Typed as the candidate types it; the server normalises and checks it under the same rule.
    auto score = changedValue(CandidateField::Zkcj, scoreEdit->text());
    if (!ceshih && !kc && !verdict && !score) {
        statusLabel->setText(QStringLiteral("测试信息没有修改。"));
        return;
    }
    // The score the candidate would keep: the new entry if it was edited, else the stored one.
    const QString scoreAfter = score ? *score : m_candidate.trimmed(CandidateField::Zkcj);
    // Asks only when a passed candidate loses the pass through a changed verdict and a score would
    // remain.
    if (verdict && m_candidate.passed() && !Verdict::isPassed(*verdict) && !scoreAfter.isEmpty()) {
        const int choice = MessageBox::choose(
            QStringLiteral("%1 已有中考成绩 %2。专业测试结果改为“%3”后，这个成绩怎么处理？")
                .arg(describe(), scoreAfter, verdict->isEmpty() ? QStringLiteral("未评定") : *verdict),
            {QStringLiteral("清除成绩"), QStringLiteral("保留成绩")}, this);
        // A negative choice saves nothing and leaves a status note.
        if (choice < 0) {
            statusLabel->setText(QStringLiteral("测试信息没有保存。"));
            return;
        }
        // Choice 0 sends an empty score, which clears it; choice 1 sends no score, which leaves
        // the stored one.
        if (choice == 0)
            score = QString();
        else if (score)
            score.reset(); // kept as stored: a score typed meanwhile is not set for a candidate who failed
    }
    Candidate row;
    try {
        const WaitCursor wait;
        // Fields that did not change are passed as nullopt.
        row = m_client.setResults(m_candidate.id, ceshih, kc, verdict, score);
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("测试信息没有保存"), refusal));
    }
    setCandidate(row);
    statusLabel->setText(QStringLiteral("测试信息已保存。"));
    emit candidateChanged(row);
}

void CandidateCard::choosePhoto()
{
    const QString file =
        FileDialogs::openFile(this, QStringLiteral("photoFileDialog"),
                              QStringLiteral("选择 %1 的照片").arg(describe()), PictureFilter);
    // An empty name is taken as no choice.
    if (!file.isEmpty())
        setPhotoFromFile(file);
}

void CandidateCard::setPhotoFromFile(const QString& fileName)
{
    QFile file(fileName);
    // The file is read before the replace prompt, so an unreadable file is reported without
    // asking.
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("无法读取照片文件“%1”：%2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    // Only an existing photo asks for confirmation; declining returns with nothing sent.
    if (photoLabel->hasPhoto() &&
        !MessageBox::confirm(QStringLiteral("用这个文件替换 %1 现有的照片吗？").arg(describe()), this))
        return;
    PhotosImportSummary summary;
    try {
        const WaitCursor wait;
        // Sends one upload, named after the candidate's KH, with the bytes read above.
        summary = m_client.importPhotos(
            {PhotoUpload::forCandidate(m_candidate.value(CandidateField::KH), fileName, bytes)}, false);
    } catch (const StaffRefusal& refusal) {
        // The server names the file as it was sent (<KH>.jpg); the office knows it by its own name.
        if (!refusal.problems().isEmpty()) {
            // Per-file problems are joined with "；" under the local file name; a refusal without
            // them falls back to RefusalText.
            QStringList reasons;
            for (const ImportProblem& problem : refusal.problems())
                reasons << problem.message;
            throw Exception(QStringLiteral("照片没有保存：%1：%2")
                                .arg(QFileInfo(fileName).fileName(), reasons.join(QStringLiteral("；"))));
        }
        throw Exception(RefusalText::of(QStringLiteral("照片没有保存"), refusal));
    }
    const auto size = [](QSize s) { return QStringLiteral("%1×%2").arg(s.width()).arg(s.height()); };
    // An empty photo list gives a plain message. Otherwise the first photo's sizes are shown: both
    // when they differ, e.g. "1200×1600" stored as "300×400", and one when they are equal.
    if (summary.photos.isEmpty())
        statusLabel->setText(QStringLiteral("照片已保存。"));
    else if (const PhotosImportSummary::Photo& p = summary.photos.first(); p.original == p.stored)
        statusLabel->setText(QStringLiteral("照片已保存（%1）。").arg(size(p.stored)));
    else
        statusLabel->setText(
            QStringLiteral("照片已保存（原图 %1，缩小为 %2）。").arg(size(p.original), size(p.stored)));
    // Emitted only after the server accepted the upload.
    emit photoChanged(m_candidate.id);
}

void CandidateCard::askIssueCode()
{
    // The child dialogs here delete themselves on close and are shown with open(), so the card's
    // method returns at once.
    auto* dialog = new AccessCodeDialog(m_client, m_candidate, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // A new code changes the row, so the card passes the returned candidate on and notes it in the
    // status.
    connect(dialog, &AccessCodeDialog::issued, this, [this](const Candidate& c) {
        statusLabel->setText(QStringLiteral("已发放新的查询码。"));
        emit candidateChanged(c);
    });
    dialog->open();
}

void CandidateCard::showAudit()
{
    // The trimmed KH fixes the audit dialog's exam number filter to this candidate, and reload()
    // fetches its lines after the dialog is open.
    auto* dialog = new AuditDialog(m_client, m_candidate.trimmed(CandidateField::KH), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    dialog->reload();
}

void CandidateCard::askDelete()
{
    auto* dialog = new DeleteDialog(describe(), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The reason is copied into the queued work on acceptance, because the dialog deletes itself
    // once closed.
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        EventDispatcher::run([this, reason = dialog->reason()] { deleteCandidate(reason); });
    });
    dialog->open();
}

void CandidateCard::deleteCandidate(const QString& reason)
{
    // The description and id are taken before close(), and the message is parented to the card's
    // parent because the card is closing.
    const QString who = describe();
    try {
        const WaitCursor wait;
        // On a refusal the exception leaves the card open, and nothing after this call happens.
        m_client.remove(m_candidate.id, reason);
    } catch (const StaffRefusal& refusal) {
        throw Exception(RefusalText::of(QStringLiteral("考生没有删除"), refusal));
    }
    const qint64 id = m_candidate.id;
    close();
    MessageBox::showMessage(QStringLiteral("已删除考生 %1。").arg(who), parentWidget());
    emit candidateDeleted(id);
}
