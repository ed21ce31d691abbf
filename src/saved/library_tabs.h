// A tab opened from a saved query is titled with the query's name; when the
// query is renamed, the tabs that show it follow.
#pragma once

#include <string>
#include <string_view>

namespace quarn::saved {

// Every open tab bound to the saved query `id` whose title is still the
// query's old name takes the new one; a title the user gave the tab stays.
// UI thread only.
void follow_saved_query_rename(std::string_view id, const std::string& old_name,
                               const std::string& new_name);

}  // namespace quarn::saved
