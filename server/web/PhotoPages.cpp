/*
 * Serves the candidate's photo page. A GET shows the rules, the stored photo as the ticket prints
 * it, and a file form; a POST normalises the uploaded file and stores it. The candidate comes from
 * MyRegistrationPages::candidateOf, and the page is reachable only while open() holds. A valid
 * upload is saved inside the provider's write callback, which checks the deadline and the row
 * again, stores the picture under a key built from the exam number and the JPEG's digest, and
 * appends an audit entry. Success redirects to the same page with saved=1; any refusal renders the
 * form again with the message beside the file field.
 */
#include "server/web/PhotoPages.h"

#include "base/calendar/CalendarWords.h"
#include "base/candidate/CandidateSchema.h"
#include "base/core/Clock.h"
#include "server/photo/PhotoNormaliser.h"
#include "server/photo/PhotoRefused.h"
#include "server/provider/CandidateProvider.h"
#include "server/store/CandidateStore.h"
#include "server/store/CandidateWriter.h"
#include "server/web/FormFields.h"
#include "server/web/Html.h"
#include "server/web/MyRegistrationPages.h"
#include "server/web/ProblemPages.h"
#include "server/web/SessionCookie.h"
#include "server/web/WebAudit.h"
#include "server/web/WebContext.h"
#include "server/web/WebPage.h"
#include "server/web/WebRequest.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

namespace {
using namespace CandidateSchema;

// What the candidate's own photo is stored as: set by "web".
constexpr const char* SetByCandidate = "web";

// Reads a plain field of a multipart body. With no multipart body, or without the field, it yields
// an empty string, so an unticked or absent "replace" box reads as not confirmed.
std::string field(const WebRequest& request, const char* name)
{
    if (!request.upload)
        return {};
    const auto it = request.upload->fields().find(name);
    return it == request.upload->fields().end() ? std::string() : it->second;
}
} // namespace

// Both the photo setting and the clock must allow it. At the deadline instant itself the page is
// already closed, which matches the >= test inside the write below.
bool PhotoPages::open() const
{
    return m_context.settings.candidatePhotos &&
           Clock::currentDateTime() < m_context.provider.calendar().registrationDeadline;
}

WebReply PhotoPages::upload(WebRequest& request)
{
    // A session that no longer maps to a candidate gets the session-ended page before anything
    // else is read.
    const std::optional<CandidateRow> row = m_mine.candidateOf(request);
    if (!row)
        return ProblemPages::sessionEnded();
    if (!open())
        return WebReply::redirect("/me");
    // The row's Photo value is the store key of the picture. An empty or unset key means there is
    // no photo, and the store is not asked.
    const std::string key = row->values[Photo].value_or(std::string());
    const std::optional<Picture> current = key.empty() ? std::nullopt : m_context.store.photo(key);
    // Any stored picture not marked as set by the candidate counts as the office's, so replacing
    // it needs the explicit confirmation box.
    const bool officeSet = current && current->setBy != SetByCandidate;

    WebPage page("上传照片");
    page.setSignedIn(m_context.cookie.csrfToken(request.session));
    page.setSessionIdleSeconds(m_context.settings.idleMs / 1000);
    page.setBackLink("/me");

    if (request.isPost()) {
        const MultipartBody::File* file = request.upload ? request.upload->file("photo") : nullptr;
        std::string problem;
        PhotoNormaliser::Photo photo;
        // Checks run in order and the first problem wins: no file, then an office photo without
        // confirmation, then whatever PhotoNormaliser refuses, whose message is shown as it
        // stands.
        if (!file) {
            problem = "请选择要上传的照片文件";
        } else if (officeSet && field(request, "replace") != "yes") {
            problem = "招生办公室已经为你设置了照片。要换成新照片，请勾选下面的确认";
        } else {
            try {
                photo = PhotoNormaliser::normalise(
                    QByteArrayView(file->bytes.data(), qsizetype(file->bytes.size())),
                    PhotoRules::candidateUpload());
            } catch (const PhotoRefused& e) {
                problem = e.message().toStdString();
            }
        }
        if (problem.empty()) {
            bool closed = false;
            bool gone = false;
            const std::int64_t id = row->id;
            // The deadline and the row are checked again inside the write, because the deadline
            // may pass or the candidate may be deleted between loading the page and saving.
            // Returning false leaves the store unchanged, and the two flags choose the reply after
            // the write.
            m_context.provider.write([&](CandidateWriter& writer, const ServerCalendar& calendar,
                                         const QDateTime& now) {
                if (now >= calendar.registrationDeadline) {
                    closed = true;
                    return false;
                }
                const std::optional<CandidateRow> stored = writer.find(id);
                if (!stored) {
                    gone = true;
                    return false;
                }
                Picture picture;
                picture.mimeType = "image/jpeg";
                picture.bytes = photo.jpeg.toStdString();
                picture.setBy = SetByCandidate;
                const QByteArray digest = QCryptographicHash::hash(photo.jpeg, QCryptographicHash::Sha256);
                const std::string kh = stored->values[KH].value_or(std::string());
                // The key is the exam number, a dash, and the first 6 bytes of the stored JPEG's
                // SHA-256 as 12 hex digits. For example, exam number 123456789012 gives
                // "123456789012-" followed by 12 hex characters, so a new picture normally gets a
                // new key.
                writer.setPhoto(id, kh + "-" + digest.left(6).toHex().toStdString(), picture);
                // The audit entry records the stored picture's size and byte count, and whose
                // photo was replaced: "none" when there was none, otherwise "office" or "web".
                writer.appendAudit(WebAudit::entry(
                    now, request.address, "web-photo", stored->values[KH],
                    nlohmann::ordered_json{{"photo", QStringLiteral("%1×%2 JPEG，%3 字节")
                                                         .arg(photo.stored.width())
                                                         .arg(photo.stored.height())
                                                         .arg(photo.jpeg.size())
                                                         .toStdString()},
                                           {"replaced", current ? (officeSet ? "office" : "web") : "none"}}
                        .dump()));
                return true;
            });
            if (gone)
                return ProblemPages::sessionEnded();
            if (closed)
                return ProblemPages::registrationClosed(m_context, false);
            // Redirecting after a successful POST makes the confirmation appear on a GET, so
            // reloading the page does not send the file again.
            return WebReply::redirect("/me/photo/upload?saved=1");
        }
        // Reached only when a problem was found; the form below is rendered again carrying the
        // message.
        page.setErrors({{"photo", problem}});
    }

    // The saved notice appears only on a GET whose query is exactly "saved=1".
    if (!request.isPost() && request.http.query == "saved=1")
        page.add("<div class=\"notice notice-success\" "
                 "role=\"status\"><p>照片已保存。下面是它印在准考证上的样子。</p></div>\n");
    page.add("<h1 class=\"heading-l\">上传照片</h1>\n");
    page.add(Html::format(
        R"(<h2 class="heading-m">照片要求</h2>
<ul class="list">
<li>近期免冠正面照，面部清晰可见，不戴帽子和墨镜</li>
<li>浅色纯色背景（白色、浅蓝色或浅灰色）</li>
<li>竖拍，宽和高约为 3:4；照片会从中间裁成 3:4</li>
<li>JPEG 或 PNG 格式，不超过 10 MB</li>
</ul>
<p class="body">上传后，照片会转正、裁剪、缩放成准考证上的大小，拍摄地点等附带信息会被删除。报名截止（%1）前可以重新上传。</p>
)",
        {CalendarWords::deadline(m_context.provider.calendar().registrationDeadline).toStdString()}));
    // The preview loads from /me/photo, so it shows the stored, normalised picture rather than the
    // file as sent.
    if (current) {
        page.add(
            Html::format(R"(<h2 class="heading-m">%1</h2>
<figure class="photo-figure"><img class="photo-preview" src="/me/photo" alt="你的照片，准考证上印出的样子"><figcaption class="hint">准考证上印出的样子</figcaption></figure>
)",
                         {officeSet ? std::string("招生办公室为你设置的照片") : std::string("你的照片")}));
    }
    const std::string error = page.errorFor("photo");
    // The field gets the error class, and the message id is added to aria-describedby, only when
    // an error exists, so the message is announced together with the hint.
    page.add(Html::format(
        R"(<form method="post" action="/me/photo/upload" enctype="multipart/form-data" novalidate>
<input type="hidden" name="csrf" value="%1">
<div class="field%2">
<label class="label" for="photo">%3</label>
<p class="hint" id="photo-hint">JPEG 或 PNG，不超过 10 MB</p>
)",
        {m_context.cookie.csrfToken(request.session), error.empty() ? "" : " field-error",
         current ? "选择新照片" : "选择照片"}));
    if (!error.empty())
        page.add(Html::format("<p class=\"error-message\" id=\"photo-error\"><span "
                              "class=\"visually-hidden\">错误：</span>%1</p>\n",
                              {error}));
    page.add(Html::format("<input class=\"input-file\" id=\"photo\" name=\"photo\" type=\"file\" "
                          "accept=\"image/jpeg,image/png\" aria-describedby=\"photo-hint%1\">\n</div>\n",
                          {error.empty() ? "" : " photo-error"}));
    // The confirmation box is offered only for an office photo. Its value "yes" is what the POST
    // check above compares against.
    if (officeSet)
        page.add(
            R"(<div class="field"><div class="checkbox"><input class="checkbox-input" id="replace" name="replace" type="checkbox" value="yes"><label class="checkbox-label" for="replace">我确认用新照片替换招生办公室设置的照片</label></div></div>
)");
    page.add(Html::format("<button type=\"submit\" class=\"button\">%1</button>\n</form>\n",
                          {current ? "重新上传" : "上传照片"}));
    return WebReply::page(page.render());
}
