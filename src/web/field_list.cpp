// Field lists of the setting requests.
#include "web/field_list.h"

#include <cstring>

// Leaves an empty string first, so a false return never exposes old contents. For example,
// "^^UN:a/PW:b^x" loads "UN:a/PW:b".
bool field_list_load(const char* query, char* buffer, uint32_t buffer_size) {
  buffer[0] = '\0';
  while (*query == '^') query++;
  const char* end = std::strchr(query, '^');
  const size_t length = end ? static_cast<size_t>(end - query) : std::strlen(query);
  if (length >= buffer_size) return false;
  std::memcpy(buffer, query, length);
  buffer[length] = '\0';
  return true;
}

// Cuts the text by writing a NUL over the separator that ends the piece, and leaves cursor just
// past it. Runs of separators yield no empty pieces, so "/a//b" gives "a", then "b", then nullptr.
char* text_next_piece(char** cursor, char separator) {
  char* at = *cursor;
  while (*at == separator) at++;
  if (*at == '\0') {
    *cursor = at;
    return nullptr;
  }
  char* piece = at;
  while (*at != '\0' && *at != separator) at++;
  if (*at == separator) *at++ = '\0';
  *cursor = at;
  return piece;
}

char* field_list_next(char** cursor) { return text_next_piece(cursor, '/'); }

// Compares at most FIELD_KEY_LENGTH characters; the value is whatever follows them, "=" included
// if present.
bool field_has_key(const char* field, const char* key, const char** value) {
  if (std::strncmp(field, key, FIELD_KEY_LENGTH) != 0) return false;
  *value = field + FIELD_KEY_LENGTH;
  return true;
}

bool field_copy_text(char* field, uint32_t field_size, const char* text) {
  const size_t length = std::strlen(text);
  if (length >= field_size) return false;
  // Zero-fills the whole field, so no earlier, longer text survives behind the new one.
  std::memset(field, 0, field_size);
  std::memcpy(field, text, length);
  return true;
}

bool field_text_equals(const char* field, uint32_t field_size, const char* text) {
  uint32_t length = 0;
  while (length < field_size && field[length] != '\0') length++;
  return std::strlen(text) == length && std::memcmp(field, text, length) == 0;
}
