// Configuration block editing: the EEPROM type chooses the layout of the
// OptionBlock and loads its defaults; the identity edits and the mapping
// boxes write what the operator types straight into the block.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>

#include <cctype>

#include "platform/message_box.h"
#include "station/eeprom_layout.h"
#include "station/serial_numbers.h"
#include "station/step_helpers.h"
#include "station/windows/control_events.h"
#include "station/windows/main_form.h"
#include "ui_mainform.h"

namespace station {
namespace {

// INQUIRY string A is 8 vendor characters followed by 16 product characters, 24 in all;
// ProductText splits at 8, and InquiryDescriptorText pads or cuts to 24.
constexpr int kInquiryVendorChars = 8;
constexpr int kInquiryProductChars = 16;
constexpr int kInquiryChars = kInquiryVendorChars + kInquiryProductChars;
// The places the INQUIRY edits name for themselves (vendor, product).
constexpr int32_t kInquiryVendorOffset = 12;
constexpr int32_t kInquiryProductOffset = 20;
// These two bits are set together by OR and cleared together by AND-NOT, so the other bits of the
// option byte survive. Bit 0x04, tested below, lies outside them and so can only come from the
// layout defaults.
constexpr uint8_t kOptionInquiryBits = 0x0A;  // bits 1 and 3
constexpr uint8_t kStringIndexMapped = 1;
constexpr uint8_t kStringIndexManufacturer = 10;
constexpr uint8_t kStringIndexSerial = 10;
constexpr uint8_t kStringIndexSerialOff = 5;
constexpr uint8_t kStringIndexProductFromDisk = 11;
constexpr uint8_t kStringIndexProduct = 2;
// A fixed place in OptionBlock, not taken from OptionOffsets, so every layout other than Type 1
// has its flags written at the same byte.
constexpr int32_t kFlagByte = 124;
// Raises both the string A and the serial maxima when the option byte of a Qvs819-family block has
// bit 0x04 set.
constexpr int32_t kMappedSerialChars = 20;

// Names the edit that raised StringAEditChange and picks its offset and maximum; any sender not
// among the first four counts as the product edit.
enum Tag { kTagStringA, kTagStringB, kTagSerial, kTagVendor, kTagProduct };

// Only a-f are made capitals: another letter stays as typed, so a text that
// is no serial shows as such.
QString UpperHexLetters(QString text) {
  // Example: "ab1g" becomes "AB1g".
  for (QChar& c : text)
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f')) c = c.toUpper();
  return text;
}

// The INQUIRY string A with its product zero-filled to 16, as the descriptor
// carries it.
std::string InquiryDescriptorText(std::string_view vendor, std::string_view product) {
  // resize pads a short composed string with NULs and cuts anything past 24 characters.
  std::string text = ComposeInquiryString(vendor, product);
  text.resize(kInquiryChars, '\0');
  return text;
}

// A string A of 8 characters or fewer has no product part and gives an empty text. A 30-character
// one gives characters 8 through 23.
std::string ProductText(std::string_view stringA) {
  return std::string(stringA.size() > kInquiryVendorChars ? stringA.substr(kInquiryVendorChars, kInquiryProductChars)
                                                          : std::string_view());
}

}  // namespace

// Snapshots five edits, moves to the chosen layout, rearranges the mapping controls, loads the
// layout defaults, then patches the option and flag bytes. Finally it replays the snapshot so the
// change handlers write each text at the new layout's offsets.
void TMainForm::EEPROMTypeChange() {
  Ui::TMainForm& u = *ui;
  SettingsBlock& s = settings_;
  const int32_t item = u.EEPROMType->currentIndex();
  // Combo index 0 stores 1. An empty combo gives index -1 and stores 0 here, before the return
  // below.
  s.TableType = item + 1;
  // Read before the controls move. texts[0] is read again after StrA2DiskStrChkClick, which may
  // compose a new string A.
  QLineEdit* const remembered[] = {u.StringAEdit, u.StringBEdit, u.String3Edit, u.VendorIDEdit, u.ProductIDEdit};
  QString texts[std::size(remembered)];
  for (size_t i = 0; i < std::size(remembered); ++i) texts[i] = remembered[i]->text();

  const bool qvs646 = interleaveMode_ != kInterleaveNoQvs646;
  const EepromLayout* layout = FindEepromLayout(qvs646 ? LayoutFamily::kQvs646 : LayoutFamily::kStandard, item);
  if (!layout) return;  // no item chosen: the block keeps its layout
  eepromLayoutIndex_ = layout->layoutIndex;
  ApplyLayoutOffsets(s, *layout, true);
  const bool type3 = layout->layoutIndex == kLayoutIndexType3;

  if (!qvs646) {
    // The key handler comes off here; in Type 1, StrA2SNChkClick installs it again when StrA2SNChk
    // is checked.
    SetKeyHandler(u.StringAEdit, nullptr);
    if (layout->layoutIndex == kLayoutIndexType1) {
      u.Panel4->hide();
      u.StrA2SNChk->move(u.StrA2SNChk->x(), u.StrA2DiskStrChk->y());
      u.StrA2SNChk->show();
      u.EnableUSBFirst->hide();
      StrA2SNChkClick();
      u.StrA2DiskStrChk->hide();
    } else {
      u.Panel4->show();
      u.String3Edit->setEnabled(true);
      u.Str3AutoInc->show();
      u.String3Edit->show();
      u.StrAAutoInc->hide();
      if (type3) {
        u.StrA2DiskStrChk->show();
      } else {
        u.StrA2DiskStrChk->hide();
        u.StrA2SNChk->hide();
      }
    }
  } else {
    u.StrA2SNChk->hide();
    u.StrAAutoInc->hide();
    u.String3Edit->setEnabled(true);
    u.String3Edit->show();
    u.Str3AutoInc->show();
    u.Panel4->show();
    if (type3) {
      u.StrA2DiskStrChk->show();
    } else {
      u.EnableUSBFirst->hide();
      u.StrA2DiskStrChk->hide();
    }
  }
  // The type handler's pass: when the mapping is off, the early return in StrA2DiskStrChkClick
  // keeps it from rebuilding string A out of the INQUIRY edits.
  StrA2DiskStrChkClick();
  texts[0] = u.StringAEdit->text();

  // Loaded after the check-box handlers above; the option and flag edits below are applied on top
  // of these defaults.
  LoadLayoutDefaults(s.OptionBlock, *layout->defaults);
  const int32_t option = s.OptionOffsets[kOptionByteOffset];
  // Example: with a default option byte of 0x05, the Qvs819 family gets 0x0F and, since 0x04 is
  // set, maxima of 20. Other chips get exactly 0x0A, and every other bit is lost.
  if (!qvs646 && type3 && u.StrA2DiskStrChk->isChecked()) {
    StoreByte(s.OptionBlock, s.OptionOffsets[kManufacturerIndexOffset], kStringIndexMapped);
    if (mix_.AnyQvs819Family) {
      StoreByte(s.OptionBlock, option, ByteAt(s.OptionBlock, option) | kOptionInquiryBits);
      if (ByteAt(s.OptionBlock, option) & 0x04) {
        s.OptionOffsets[kStringAMax] = kMappedSerialChars;
        s.OptionOffsets[kSerialMax] = kMappedSerialChars;
      }
    } else {
      StoreByte(s.OptionBlock, option, kOptionInquiryBits);
    }
  }
  if (layout->layoutIndex != kLayoutIndexType1) {
    // Bit 0x08 is always set for these layouts, and 0x04 is added when EnableUSBFirst is checked,
    // so 0x00 becomes 0x08 or 0x0C. Neither bit is ever cleared here.
    uint8_t flags = ByteAt(s.OptionBlock, kFlagByte) | 0x08;
    if (u.EnableUSBFirst->isChecked()) flags |= 0x04;
    StoreByte(s.OptionBlock, kFlagByte, flags);
  }

  // Written again into the new layout by their change handlers.
  for (QLineEdit* edit : remembered) edit->clear();
  for (size_t i = 0; i < std::size(remembered); ++i) remembered[i]->setText(texts[i]);
}

// Writes at most min(maxChars, StringAMax) characters. Example: maxChars 24 with a maximum of 20
// writes 20 characters, taking 40 bytes in two-byte mode.
void TMainForm::WriteStringA(std::string_view text, int32_t maxChars) {
  SettingsBlock& s = settings_;
  // This has to agree with the same rule in StringAEditChange, or the two writers would size
  // string A differently.
  const bool singleByte = interleaveMode_ != kInterleaveNoQvs646 || eepromLayoutIndex_ == kLayoutIndexType3;
  const int32_t slot = std::min(maxChars, s.OptionOffsets[kStringAMax]);
  WriteStringDescriptor(s.OptionBlock, s.OptionOffsets[kStringAOffset], text.substr(0, static_cast<size_t>(slot)),
                        singleByte ? slot : slot * 2, singleByte);
}

void TMainForm::StringAEditChange(QLineEdit* sender) {
  Ui::TMainForm& u = *ui;
  SettingsBlock& s = settings_;
  const Tag tag = sender == u.StringAEdit   ? kTagStringA
                  : sender == u.StringBEdit ? kTagStringB
                  : sender == u.String3Edit ? kTagSerial
                  : sender == u.VendorStrEdit ? kTagVendor
                                              : kTagProduct;
  const bool inquiry = tag == kTagVendor || tag == kTagProduct;
  int32_t offset = 0;
  int32_t max = 0;
  switch (tag) {
    case kTagStringA: offset = s.OptionOffsets[kStringAOffset]; max = s.OptionOffsets[kStringAMax]; break;
    case kTagStringB: offset = s.OptionOffsets[kStringBOffset]; max = s.OptionOffsets[kStringBMax]; break;
    case kTagSerial: offset = s.OptionOffsets[kSerialOffset]; max = s.OptionOffsets[kSerialMax]; break;
    case kTagVendor: offset = kInquiryVendorOffset; max = kInquiryVendorChars; break;
    case kTagProduct: offset = kInquiryProductOffset; max = kInquiryProductChars; break;
  }
  // A layout without this descriptor (Type 1 has no serial) takes nothing.
  if (!inquiry && offset == 0) return;
  const std::string text = TextOf(sender);

  // Outside INQUIRY, the null text marks the descriptor unset. For INQUIRY, string A is marked
  // unset only when both edits hold it; otherwise the sender is cleared, which runs this handler
  // again with an empty text.
  if (text == kNullText) {
    QLineEdit* other = tag == kTagVendor ? u.ProdStrEdit : u.VendorStrEdit;
    if (!inquiry) MarkStringUnset(s.OptionBlock, offset);
    else if (TextOf(other) == kNullText) MarkStringUnset(s.OptionBlock, s.OptionOffsets[kStringAOffset]);
    else sender->clear();
    return;
  }
  // Example: with a maximum of 8, "ABCDEFGHIJ" becomes "ABCDEFGH", and the cursor moves to the
  // end.
  if (static_cast<int32_t>(text.size()) > max) {
    sender->setText(FromStationText(text).left(max));  // written by the change this makes
    sender->end(false);
    return;
  }

  // A refused serial stays in the edit but never reaches the block; SerialRefused stops START on
  // it later.
  if (SerialChecked(sender) && !IsSerialText(text, Options().MPSnAToZ != 0)) {
    platform::ShowMessage(kSerialContentError);
    return;
  }
  if (inquiry) {
    // The INQUIRY vendor and product are string A; they stay in its slot.
    const std::string vendor = TextOf(u.VendorStrEdit);
    const std::string product = TextOf(u.ProdStrEdit);
    // The edit shows the composed string unpadded, while the block gets the 24-character padded
    // form, still capped by the string A maximum.
    SetText(u.StringAEdit, ComposeInquiryString(vendor, product));
    WriteStringA(InquiryDescriptorText(vendor, product), kInquiryChars);
    return;
  }
  const bool singleByte = interleaveMode_ != kInterleaveNoQvs646 || eepromLayoutIndex_ == kLayoutIndexType3;
  // Example: a maximum of 16 takes 16 bytes in single-byte mode and 32 otherwise.
  WriteStringDescriptor(s.OptionBlock, offset, text, singleByte ? max : max * 2, singleByte);
}

// Serial checks apply only in the kInterleaveNoQvs646 mode. There, String3Edit is always checked,
// and StringAEdit only while StrA2SNChk is checked and visible itself.
bool TMainForm::SerialChecked(const QLineEdit* edit) const {
  if (interleaveMode_ != kInterleaveNoQvs646) return false;
  return edit == ui->String3Edit ||
         (edit == ui->StringAEdit && ui->StrA2SNChk->isChecked() && OwnVisible(ui->StrA2SNChk));
}

// The edit handlers keep a malformed text out of the block but not out of
// the edit, from which the collection takes the serial the pass writes and
// advances: START refuses it.
bool TMainForm::SerialRefused() {
  // Without an EEPROM update no serial is written, so none is checked. The first refused edit
  // shows a single message.
  if (!settings_.EnEEPROMUpdate) return false;
  for (const QLineEdit* edit : {ui->String3Edit, ui->StringAEdit}) {
    if (SerialChecked(edit) && !IsSerialText(TextOf(edit), Options().MPSnAToZ != 0)) {
      platform::ShowMessage(kSerialContentError);
      return true;
    }
  }
  return false;
}

bool TMainForm::SerialPasteAllowed(const QLineEdit* edit, std::string_view text) {
  if (!SerialChecked(edit) || IsSerialText(text, Options().MPSnAToZ != 0)) return true;
  platform::ShowMessage(kSerialContentError);
  return false;
}

// The vendor ID sits at the VID offset and the product ID two bytes after it. Only the first 4
// characters are read as hex, so "1A2B9" stores 0x1A2B. An empty text stores 0; a non-hex text
// shows an error and leaves the block as it was.
void TMainForm::VenderIDEditChange(QLineEdit* sender) {
  SettingsBlock& s = settings_;
  const bool product = sender == ui->ProductIDEdit;
  const int32_t offset = s.OptionOffsets[kVidOffset] + (product ? 2 : 0);
  const std::string text = TextOf(sender).substr(0, 4);
  std::optional<int32_t> value = 0;
  if (!text.empty()) value = ConvertHex(text);
  if (!value) {
    const CollectError field = product ? CollectError::kProductId : CollectError::kVendorId;
    platform::MessageBox(CollectErrorMessage(field, TextOf(sender)).c_str(), "Error",
                         platform::kMbOk | platform::kMbIconError);
    return;
  }
  StoreId(s.OptionBlock, offset, static_cast<uint16_t>(*value));
}

// When the box is checked and visible, the two INQUIRY edits take string A's row, with the label 4
// pixels lower. A null string A is composed from them; otherwise string A is split into vendor
// (first 8) and product (next 16), and each half runs the change handler.
void TMainForm::StrA2DiskStrChkClick(bool operatorUnchecked) {
  Ui::TMainForm& u = *ui;
  SettingsBlock& s = settings_;
  const int32_t option = s.OptionOffsets[kOptionByteOffset];
  const int32_t index = s.OptionOffsets[kManufacturerIndexOffset];
  if (u.StrA2DiskStrChk->isChecked() && OwnVisible(u.StrA2DiskStrChk)) {
    u.StringAEdit->hide();
    const int y = u.StringAEdit->y();
    u.VendorStrEdit->move(u.VendorStrEdit->x(), y);
    u.ProdStrEdit->move(u.ProdStrEdit->x(), y);
    u.StrALabel->move(u.StrALabel->x(), y + 4);
    u.VendorStrEdit->show();
    u.ProdStrEdit->show();
    u.StrALabel->show();
    // An option offset of 0 means the layout has no option byte, so it is left alone.
    if (option != 0) StoreByte(s.OptionBlock, option, ByteAt(s.OptionBlock, option) | kOptionInquiryBits);
    StoreByte(s.OptionBlock, index, kStringIndexMapped);
    const std::string stringA = TextOf(u.StringAEdit);
    if (IsNullText(stringA)) {
      SetText(u.StringAEdit, ComposeInquiryString(TextOf(u.VendorStrEdit), TextOf(u.ProdStrEdit)));
      StringAEditChange(u.StringAEdit);
    } else {
      SetText(u.VendorStrEdit, stringA.substr(0, kInquiryVendorChars));
      SetText(u.ProdStrEdit, ProductText(stringA));
      StringAEditChange(u.VendorStrEdit);
      StringAEditChange(u.ProdStrEdit);
    }
    return;
  }
  u.StringAEdit->show();
  u.VendorStrEdit->hide();
  u.ProdStrEdit->hide();
  u.StrALabel->hide();
  if (option != 0) StoreByte(s.OptionBlock, option, ByteAt(s.OptionBlock, option) & ~kOptionInquiryBits);
  StoreByte(s.OptionBlock, index, kStringIndexManufacturer);
  // The manufacturer text comes back from the INQUIRY edits only when the
  // mapping is switched off, not each time the type handler passes here.
  if (!operatorUnchecked) return;
  std::string vendor = TextOf(u.VendorStrEdit);
  std::string product = TextOf(u.ProdStrEdit);
  // When both edits are null there is nothing to copy back. Otherwise a bare null marker is
  // cleared, and a vendor without a product becomes string A by itself.
  if (IsNullText(vendor) && IsNullText(product)) return;
  if (vendor == kNullText) {
    u.VendorStrEdit->clear();
    vendor.clear();
  } else if (product == kNullText) {
    u.ProdStrEdit->clear();
    product.clear();
  }
  SetText(u.StringAEdit, product.empty() ? vendor : ComposeInquiryString(vendor, product));
  StringAEditChange(u.StringAEdit);
}

void TMainForm::StrA2SNChkClick() {
  Ui::TMainForm& u = *ui;
  SettingsBlock& s = settings_;
  if (u.StrA2SNChk->isChecked()) {
    u.StrAAutoInc->show();
    // While string A is mapped to the serial, its keys go through StringAEditKeyPress.
    SetKeyHandler(u.StringAEdit, [this](char key) { return StringAEditKeyPress(key); });
    StoreByte(s.OptionBlock, s.OptionOffsets[kManufacturerIndexOffset], kStringIndexMapped);
    StoreByte(s.OptionBlock, s.OptionOffsets[kSerialIndexOffset], kStringIndexSerial);
    const QString text = u.StringAEdit->text();
    // Example: "ab12" becomes "AB12". An empty text returns without any check.
    const QString upper = UpperHexLetters(text);
    if (upper.isEmpty()) return;
    const bool changed = upper != text;
    if (changed) u.StringAEdit->setText(upper);
    // Said once: a changed serial text is checked by the edit's own handler.
    if (!(changed && SerialChecked(u.StringAEdit)) && !IsSerialText(ToStationText(upper), Options().MPSnAToZ != 0))
      platform::ShowMessage(kSerialContentError);
  } else {
    u.StrAAutoInc->hide();
    SetKeyHandler(u.StringAEdit, nullptr);
    StoreByte(s.OptionBlock, s.OptionOffsets[kManufacturerIndexOffset], kStringIndexManufacturer);
    StoreByte(s.OptionBlock, s.OptionOffsets[kSerialIndexOffset], kStringIndexSerialOff);
  }
}

void TMainForm::StrBFromDiskSNChkClick() {
  Ui::TMainForm& u = *ui;
  SettingsBlock& s = settings_;
  const int32_t index = s.OptionOffsets[kProductIndexOffset];
  // The box counts only while it is visible itself; a hidden but checked box falls to the else
  // branch and re-enables string B.
  if (OwnVisible(u.StrBFromDiskSNChk) && u.StrBFromDiskSNChk->isChecked()) {
    u.StringBEdit->setEnabled(false);
    StoreByte(s.OptionBlock, index, kStringIndexProductFromDisk);
  } else {
    u.StringBEdit->setEnabled(true);
    StoreByte(s.OptionBlock, index, IsNullText(TextOf(u.StringBEdit)) ? kStringIndexProduct : kStringIndexProductFromDisk);
  }
}

}  // namespace station
