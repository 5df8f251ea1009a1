#pragma once

#include "server/web/WebReply.h"

#include <cstddef>
#include <string>

struct WebContext;
struct WebRequest;
class MyRegistrationPages;
class WebPage;

// The candidate's own photo, where the office lets candidates send it (web/candidatePhotos): right
// after registering and from 我的报名 until the deadline. The rules come before the file picker;
// the server makes the picture the ticket prints (PhotoNormaliser) and the page shows it so, with
// "重新上传". A photo the office set is replaced only when the candidate confirms it.
class PhotoPages
{
public:
    // The body the route reads: the photo's 10 MiB (PhotoRules) with room above, so that a file a
    // little too large is read and refused in words on the form, rather than by a connection cut
    // short; a larger body is refused on its head alone (413).
    static constexpr std::size_t MaxUploadBytes = 12 * 1024 * 1024;

    PhotoPages(const WebContext& context, const MyRegistrationPages& mine) : m_context(context), m_mine(mine)
    {
    }

    // GET shows the rules, the photo as it will print and the form; POST takes the file.
    WebReply upload(WebRequest& request);

    // Whether candidates send photos now (the setting, and before the deadline).
    bool open() const;

private:
    const WebContext& m_context;
    const MyRegistrationPages& m_mine;
};
