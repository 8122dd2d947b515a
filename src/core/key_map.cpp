/*
 * Ties key positions, each a byte and a bit of a frame, to key names, ties names to PSX codes, and
 * picks the mapped bits that are set out of a frame. load_map parses the built-in table, and
 * prepare_key_map takes that result and derives the position sets and codes from it. For decoding,
 * byte_masks_of folds the mapped positions into one mask per byte, which pressed_from_mapping
 * applies to a frame. The two tables are constant and the functions keep no state between calls.
 */
#include <algorithm>
#include <string>

#include "core/key_decoder.h"
#include "core/status_log.h"
#include "core/text.h"

namespace larkspan {

// Each key is "byte,bit" text that load_map parses, with bits running from 0 to 7. A name needs an
// entry in PSX_NAME_TO_CODE to get a code; "BRT-" and "BRT+" have none, so their positions are
// mapped but carry no code.
const std::array<std::pair<std::string_view, std::string_view>, 71> BUILTIN_MAP{{
    {"1,0", "LSKL1"},    {"1,1", "LSKL2"}, {"1,2", "LSKL3"},  {"1,3", "LSKL4"}, {"1,4", "LSKL5"}, {"1,5", "LSKL6"},
    {"1,6", "LSKR1"},    {"1,7", "LSKR2"}, {"2,0", "LSKR3"},  {"2,1", "LSKR4"}, {"2,2", "LSKR5"}, {"2,3", "LSKR6"},
    {"2,4", "INIT REF"}, {"2,5", "ROUTE"}, {"2,6", "DEPARR"}, {"2,7", "ATC"},   {"3,0", "VNAV"},  {"3,1", "BRT-"},
    {"3,2", "BRT+"},     {"3,3", "FIX"},   {"3,4", "LEGS"},   {"3,5", "HOLD"},  {"3,6", "FMC"},   {"3,7", "PROG"},
    {"4,0", "EXEC"},     {"4,1", "MENU"},  {"4,2", "NAVRAD"}, {"4,3", "PREV"},  {"4,4", "NEXT"},  {"4,5", "1"},
    {"4,6", "2"},        {"4,7", "3"},     {"5,0", "4"},      {"5,1", "5"},     {"5,2", "6"},     {"5,3", "7"},
    {"5,4", "8"},        {"5,5", "9"},     {"5,6", "."},      {"5,7", "0"},     {"6,0", "+"},     {"6,1", "A"},
    {"6,2", "B"},        {"6,3", "C"},     {"6,4", "D"},      {"6,5", "E"},     {"6,6", "F"},     {"6,7", "G"},
    {"7,0", "H"},        {"7,1", "I"},     {"7,2", "J"},      {"7,3", "K"},     {"7,4", "L"},     {"7,5", "M"},
    {"7,6", "N"},        {"7,7", "O"},     {"8,0", "P"},      {"8,1", "Q"},     {"8,2", "R"},     {"8,3", "S"},
    {"8,4", "T"},        {"8,5", "U"},     {"8,6", "V"},      {"8,7", "W"},     {"9,0", "X"},     {"9,1", "Y"},
    {"9,2", "Z"},        {"9,3", "SP"},    {"9,4", "DEL"},    {"9,5", "/"},     {"9,6", "CLR"},
}};

// Names stand here in upper case because the lookup compares them exactly. Several spellings may
// share a code: "INIT", "INITREF" and "INIT REF" all give 57.
const std::array<std::pair<std::string_view, int>, 74> PSX_NAME_TO_CODE{{
    {"0", 0},         {"1", 1},      {"2", 2},       {"3", 3},        {"4", 4},
    {"5", 5},         {"6", 6},      {"7", 7},       {"8", 8},        {"9", 9},
    {"A", 10},        {"B", 11},     {"C", 12},      {"D", 13},       {"E", 14},
    {"F", 15},        {"G", 16},     {"H", 17},      {"I", 18},       {"J", 19},
    {"K", 20},        {"L", 21},     {"M", 22},      {"N", 23},       {"O", 24},
    {"P", 25},        {"Q", 26},     {"R", 27},      {"S", 28},       {"T", 29},
    {"U", 30},        {"V", 31},     {"W", 32},      {"X", 33},       {"Y", 34},
    {"Z", 35},        {"SP", 36},    {"DEL", 37},    {"/", 38},       {"CLR", PSX_KEY_CLR},
    {"EXEC", 40},     {"LSKL1", 41}, {"LSKL2", 42},  {"LSKL3", 43},   {"LSKL4", 44},
    {"LSKL5", 45},    {"LSKL6", 46}, {"MENU", 47},   {"NAVRAD", 48},  {"NAV/RAD", 48},
    {"PREV", 49},     {"NEXT", 50},  {"LSKR1", 51},  {"LSKR2", 52},   {"LSKR3", 53},
    {"LSKR4", 54},    {"LSKR5", 55}, {"LSKR6", 56},  {"INIT", 57},    {"INITREF", 57},
    {"INIT REF", 57}, {"ROUTE", 58}, {"DEPARR", 59}, {"DEP/ARR", 59}, {"ATC", PSX_KEY_ATC},
    {"VNAV", 61},     {"FIX", 62},   {"LEGS", 63},   {"HOLD", 64},    {"FMC", 65},
    {"PROG", 66},     {".", 67},     {"+/-", 68},    {"+", 68},
}};

// Scans the table for an exact match, so the caller upper-cases first: "EXEC" gives 40, "exec"
// gives nothing.
std::optional<int> psx_code_for_name(std::string_view upper_name) {
  for (const auto& [name, code] : PSX_NAME_TO_CODE) {
    if (name == upper_name) return code;
  }
  return std::nullopt;
}

std::map<BitPos, std::string> load_map() {
  std::map<BitPos, std::string> mapping;
  for (const auto& [key, name] : BUILTIN_MAP) {
    const auto comma = key.find(',');
    if (comma == std::string_view::npos) continue;
    const auto byte_index = parse_decimal(trim(key.substr(0, comma)));
    const auto bit_index = parse_decimal(trim(key.substr(comma + 1)));
    // The byte limit is checked before the narrowing casts below. The bit has no upper check here;
    // byte_masks_of drops bits above 7.
    if (!byte_index || !bit_index || *byte_index >= BYTE_LIMIT) continue;
    // Assignment lets a later entry for the same position replace an earlier one. "2,4" ends up as
    // {2, 4} with the name "INIT REF".
    mapping[{static_cast<int>(*byte_index), static_cast<int>(*bit_index)}] = std::string(trim(name));
  }
  log_debug("[MAP] loaded " + std::to_string(mapping.size()) + " built-in bitpos (<" + std::to_string(BYTE_LIMIT) +
            ")");
  return mapping;
}

KeyMap prepare_key_map(std::map<BitPos, std::string> mapping) {
  KeyMap map;
  for (const auto& [bp, name] : mapping) {
    if (to_upper(name).starts_with("LSK")) map.lsk_bps.insert(bp);
  }
  std::string positions;
  for (const auto& [byte_index, bit_index] : map.lsk_bps) {
    if (!positions.empty()) positions += ", ";
    positions += "(" + std::to_string(byte_index) + ", " + std::to_string(bit_index) + ")";
  }
  log_debug("[MAP] LSK bitpos: [" + positions + "]");

  for (const auto& [bp, name] : mapping) {
    // A name without a code is left out of bp_to_code only; its position still enters mapped_bps
    // below, so its presses are still seen.
    if (const auto code = psx_code_for_name(to_upper(name))) map.bp_to_code[bp] = *code;
  }
  log_debug("[MAP] resolvable to PSX codes: " + std::to_string(map.bp_to_code.size()));

  for (const auto& entry : mapping) map.mapped_bps.insert(entry.first);
  // The move comes last because the loops above still read mapping.
  map.mapping = std::move(mapping);
  return map;
}

ByteMasks byte_masks_of(const std::set<BitPos>& mapped_bps) {
  ByteMasks masks{};
  for (const auto& [byte_index, bit_index] : mapped_bps) {
    // Keeps the array index and the shift in range; a position outside them is dropped without a
    // message. Position (9, 6) sets 1 << 6, or 0x40, in masks[9].
    if (byte_index < 0 || byte_index >= BYTE_LIMIT || bit_index < 0 || bit_index > 7) continue;
    masks[static_cast<std::size_t>(byte_index)] |= static_cast<std::uint8_t>(1U << bit_index);
  }
  return masks;
}

// Packs the frame into 64-bit words, eight bytes to a word, so that byte b, bit n lands at
// position b * 8 + n. Bits that the masks don't name are cleared.
KeyMask pressed_from_mapping(std::span<const std::uint8_t> frame, const ByteMasks& mapped) {
  KeyMask pressed{};
  // Bytes missing from a short frame count as not pressed, and bytes past BYTE_LIMIT are ignored.
  const std::size_t limit = std::min<std::size_t>(frame.size(), BYTE_LIMIT);
  for (std::size_t byte = 0; byte < limit; ++byte) {
    // Widened to 64 bits before the shift below, which reaches 56. With byte 9 and bit 6, 0x40
    // moves up by 8 in word 1 and becomes bit 14, which is position 78.
    const std::uint64_t bits = frame[byte] & mapped[byte];
    pressed[byte / 8] |= bits << ((byte % 8) * 8);
  }
  return pressed;
}

// The same result as a set, found by building the masks anew on each call and undoing the packing.
std::set<BitPos> pressed_from_mapping(std::span<const std::uint8_t> frame, const std::set<BitPos>& mapped_bps) {
  const KeyMask mask = pressed_from_mapping(frame, byte_masks_of(mapped_bps));
  std::set<BitPos> pressed;
  for (int position = 0; position < KEY_POSITION_COUNT; ++position) {
    // Position 78 is read from word 1, bit 14, and goes back to byte 78 / 8 = 9 and bit 78 % 8 =
    // 6.
    if ((mask[static_cast<std::size_t>(position / 64)] >> (position % 64)) & 1U)
      pressed.insert({position / 8, position % 8});
  }
  return pressed;
}

}  // namespace larkspan
