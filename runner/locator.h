// The game locator and the registry hand-off: where the game is installed, and the values
// that the programs started after this run (the updater) read from Software\Vontaro\Patch.
#pragma once
#include <cstdint>

// Fixed texts of the locator.
inline constexpr char kGameKeyName[] = "Grimhold III";      // below the company root
inline constexpr char kInstallValueName[] = "InstallPath";  // the game's install folder
inline constexpr char kGameExecutableName[] = "Grimhold III.exe";
inline constexpr char kGameDisplayName[] = "Grimhold 3";  // in messages and the log header
inline constexpr char kHandOffKeyName[] = "Patch";        // below the online-service root

// One game file list of the hand-off: the files of the list, found in the folder that the
// source value names, are written joined by ';' to the target value.
struct HandOffRow {
    char sourceValue[32];     // a value below the game's key; "InstallPath" is the game folder
    char files[256];          // file names separated by ';'
    const char* targetValue;  // null ends the table
};

extern const HandOffRow HandOffTable[];

// Looks for the game's executable next to this program, then in the folder that the game's
// install entry names. 1 with the folder in the buffer when found; 0 otherwise, with the
// registry's folder (if any) still in the buffer. Everything it meets goes into the log.
int LocateGame(char* folder, uint32_t size);
// The same search for a program in ownFolder (not the same buffer as folder), for tools that
// tell what the runner would find there.
int LocateGameFrom(const char* ownFolder, char* folder, uint32_t size);
// Whether the file exists in the folder (its attributes can be read).
int GameFileExists(const char* folder, const char* fileName);
// Takes the next non-empty item of a ';'-separated list at *cursor into item (cut to size)
// and moves the cursor past it. 0 when no item is left.
int NextListItem(const char** cursor, char* item, uint32_t size);
// Writes the hand-off values: the archive list (exactly one path, ended by two zeros) as
// "Patches", "KeepFiles" 1 and the full paths of every row of HandOffTable. 1 when every
// value that counts was written; failures are logged.
int WriteHandOff(const char* archiveList, const char* gameFolder);
