// The field list of the setting requests ("/s2w..." paths): the query up to
// its first "^" (leading "^" skipped), split at "/" into fields, each a
// three-character key followed by its value, e.g. "UN:admin/PW:secret^".
#pragma once

#include <cstdint>

constexpr uint32_t FIELD_KEY_LENGTH = 3;

// Copies the list part of the query into buffer (buffer_size counts the
// terminating NUL). False, with an empty buffer, when it does not fit.
bool field_list_load(const char* query, char* buffer, uint32_t buffer_size);

// The next non-empty field, cut out of the loaded buffer; nullptr at the end.
char* field_list_next(char** cursor);

// The next non-empty piece of text up to separator, cut out of the text;
// nullptr at the end.
char* text_next_piece(char** cursor, char separator);

// True when the field has the key (compared case-sensitively); value then
// points at the text after it.
bool field_has_key(const char* field, const char* key, const char** value);

// Copies text into a text field of field_size bytes (zero-filled behind the
// text). False, leaving the field unchanged, when the text does not fit.
bool field_copy_text(char* field, uint32_t field_size, const char* text);

// True when a stored text field of field_size bytes holds exactly text (a
// field without a terminator counts as field_size characters).
bool field_text_equals(const char* field, uint32_t field_size, const char* text);
