#include "KeyTable.h"

#include <X11/keysym.h>

#include <algorithm>

namespace hotkeys {

const std::vector<KeyTableEntry>& KeyTable::entries() {
  static const std::vector<KeyTableEntry> table = {
      {0, XK_a, "A", false},          {1, XK_s, "S", false},          {2, XK_d, "D", false},
      {3, XK_f, "F", false},          {4, XK_h, "H", false},          {5, XK_g, "G", false},
      {6, XK_z, "Z", false},          {7, XK_x, "X", false},          {8, XK_c, "C", false},
      {9, XK_v, "V", false},          {11, XK_b, "B", false},         {12, XK_q, "Q", false},
      {13, XK_w, "W", false},         {14, XK_e, "E", false},         {15, XK_r, "R", false},
      {16, XK_y, "Y", false},         {17, XK_t, "T", false},         {18, XK_1, "1", false},
      {19, XK_2, "2", false},         {20, XK_3, "3", false},         {21, XK_4, "4", false},
      {22, XK_6, "6", false},         {23, XK_5, "5", false},         {24, XK_equal, "=", false},
      {25, XK_9, "9", false},         {26, XK_7, "7", false},         {27, XK_minus, "-", false},
      {28, XK_8, "8", false},         {29, XK_0, "0", false},         {30, XK_bracketright, "]", false},
      {31, XK_o, "O", false},         {32, XK_u, "U", false},         {33, XK_bracketleft, "[", false},
      {34, XK_i, "I", false},         {35, XK_p, "P", false},         {36, XK_Return, "Return", false},
      {37, XK_l, "L", false},         {38, XK_j, "J", false},         {39, XK_apostrophe, "'", false},
      {40, XK_k, "K", false},         {41, XK_semicolon, ";", false}, {42, XK_backslash, "\\", false},
      {43, XK_comma, ",", false},     {44, XK_slash, "/", false},     {45, XK_n, "N", false},
      {46, XK_m, "M", false},         {47, XK_period, ".", false},    {48, XK_Tab, "Tab", false},
      {49, XK_space, "Space", false}, {50, XK_grave, "`", false},     {51, XK_BackSpace, "Backspace", false},
      {53, XK_Escape, "Esc", false},  {96, XK_F5, "F5", true},        {97, XK_F6, "F6", true},
      {98, XK_F7, "F7", true},        {99, XK_F3, "F3", true},        {100, XK_F8, "F8", true},
      {101, XK_F9, "F9", true},       {103, XK_F11, "F11", true},     {105, XK_F13, "F13", true},
      {107, XK_F14, "F14", true},     {109, XK_F10, "F10", true},     {111, XK_F12, "F12", true},
      {113, XK_F15, "F15", true},     {115, XK_Home, "Home", false},  {116, XK_Page_Up, "Page Up", false},
      {117, XK_Delete, "Delete", false}, {118, XK_F4, "F4", true},    {119, XK_End, "End", false},
      {120, XK_F2, "F2", true},       {121, XK_Page_Down, "Page Down", false}, {122, XK_F1, "F1", true},
      {123, XK_Left, "Left", false},  {124, XK_Right, "Right", false}, {125, XK_Down, "Down", false},
      {126, XK_Up, "Up", false},
  };
  return table;
}

const KeyTableEntry* KeyTable::entryForKeyCode(std::uint16_t keyCode) {
  const auto& table = entries();
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const KeyTableEntry& entry) { return entry.keyCode == keyCode; });
  return found == table.end() ? nullptr : &*found;
}

const KeyTableEntry* KeyTable::entryForKeysym(unsigned long keysym) {
  if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
  const auto& table = entries();
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const KeyTableEntry& entry) { return entry.keysym == keysym; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace hotkeys
