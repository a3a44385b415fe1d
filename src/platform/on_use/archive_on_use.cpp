// The libarchive functions the updater calls (reading a package), opened on use.
#include <archive.h>
#include <archive_entry.h>

#include "platform/on_use/library_on_use.h"

namespace {
using quellora::archive_library;
}  // namespace

QUELLORA_FORWARD(archive_library(), archive*, archive_read_new, (void), (), nullptr)
QUELLORA_FORWARD(archive_library(), int, archive_read_free, (archive * a), (a), ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), int, archive_read_support_filter_all, (archive * a), (a),
                 ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), int, archive_read_support_format_tar, (archive * a), (a),
                 ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), int, archive_read_support_format_gnutar, (archive * a), (a),
                 ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), int, archive_read_open_memory,
                 (archive * a, const void* buffer, size_t size), (a, buffer, size), ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), int, archive_read_next_header,
                 (archive * a, archive_entry** entry), (a, entry), ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), int, archive_read_data_block,
                 (archive * a, const void** buffer, size_t* size, la_int64_t* offset),
                 (a, buffer, size, offset), ARCHIVE_FATAL)
QUELLORA_FORWARD(archive_library(), const char*, archive_entry_pathname, (archive_entry * e), (e),
                 nullptr)
QUELLORA_FORWARD(archive_library(), const char*, archive_entry_symlink, (archive_entry * e), (e),
                 nullptr)
QUELLORA_FORWARD(archive_library(), const char*, archive_entry_hardlink, (archive_entry * e), (e),
                 nullptr)
QUELLORA_FORWARD(archive_library(), const char*, archive_entry_pathname_utf8, (archive_entry * e),
                 (e), nullptr)
QUELLORA_FORWARD(archive_library(), const char*, archive_entry_symlink_utf8, (archive_entry * e),
                 (e), nullptr)
QUELLORA_FORWARD(archive_library(), __LA_MODE_T, archive_entry_filetype, (archive_entry * e), (e),
                 0)
QUELLORA_FORWARD(archive_library(), __LA_MODE_T, archive_entry_perm, (archive_entry * e), (e), 0)
QUELLORA_FORWARD(archive_library(), la_int64_t, archive_entry_size, (archive_entry * e), (e), -1)
