/*
 * Builds the HTML pieces of a day's screenshot pages: gallery file names, thumbnail lines with
 * captions, and index links; outside values are escaped where they enter markup.
 */
#include "client/gallery.h"

#include "client/shot_format.h"
#include "core/escape.h"

namespace deriredi {
namespace {

// A file of the same directory as an attribute value.
std::string LinkTo(std::string_view file_name) { return HtmlEscape(UrlEncodeFileName(file_name)); }

}  // namespace

std::string GalleryFileName(std::string_view unique_id) {
  return SafeFileNamePart(StrippedId(unique_id)) + ".html";
}

std::string GalleryLine(std::string_view shot_name, std::string_view caption) {
  // Encoded once and used for both the link and the image source, so both always name the same
  // file.
  const std::string link = LinkTo(shot_name);
  return "<a href=\"" + link + "\"><img src=\"" + link + "\" width=\"320\" alt=\"" + HtmlEscape(caption) +
         "\"></a>";
}

std::string GalleryCaption(std::string_view time_stamp_prefix, std::string_view address, std::string_view unique_id,
                           std::string_view name, std::string_view server_address, std::string_view host_name) {
  // Left unescaped: GalleryLine escapes the whole caption for the alt attribute, so escaping here
  // would show entities twice.
  std::string caption(time_stamp_prefix);
  caption.append(address).append(" ").append(unique_id).append(" ").append(name);
  caption.append(" on ").append(server_address).append(" ").append(host_name);
  return caption;
}

std::string IndexLine(std::string_view gallery_name, std::string_view name, std::string_view unique_id) {
  return "<a href=\"" + LinkTo(gallery_name) + "\">" + HtmlEscape(name) + " (" + HtmlEscape(unique_id) +
         ")</a><br>";
}

}  // namespace deriredi
