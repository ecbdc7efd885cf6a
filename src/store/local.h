#pragma once
// Records of the shared settings (settings.json in the data folder) and of the
// per-PC configuration (local.json in the local folder).
#include <string>

#include "core/record.h"

namespace tallox {

// settings.json: how time is counted and shown; shared by every PC.
struct Settings {
  double HoursPerDay = 8;
  std::string ReportName;
  std::string Theme = "auto";
  std::string GanttRange = "auto";
  int IdleMinutes = 0;
  int LunchMinutes = 0;
  std::string LunchFrom;
  std::string LunchTo;
  std::string HolidayCountry;
  std::string HolidayRegion;
};

// This PC's own settings (the "pc" key of local.json).
struct PCSettings {
  std::string Lang;         // "cs", "en" or empty = follow the system
  std::string Mode;         // "office" or "projects"
  std::string LastProject;  // id of the project last started here
};

// The Home Assistant connection (the "ha" key of local.json).
struct HAConfig {
  bool Enabled = false;
  std::string Host;
  int Port = 1883;
  std::string User;
  std::string Password;  // never stored in the clear; see LocalFile::PassEnc
  std::string Scope = "this";
  std::string Mode = "auto";
  std::string WGConf;  // never stored in the clear; see LocalFile::WGEnc
  std::string Prefix = "tallox";
  std::string Name;
  std::string HomeMAC;
};

// local.json.
struct LocalFile {
  PCSettings PC;
  HAConfig HA;
  std::string PassEnc;
  std::string WGEnc;
  std::string Scope;
};

// The field tables (core/record.h): recordToJson and readRecord read and
// write these records in the file form.
template <>
const FieldTable<Settings>& fieldsOf<Settings>();
template <>
const FieldTable<PCSettings>& fieldsOf<PCSettings>();
template <>
const FieldTable<HAConfig>& fieldsOf<HAConfig>();
template <>
const FieldTable<LocalFile>& fieldsOf<LocalFile>();

}  // namespace tallox
