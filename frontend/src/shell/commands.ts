// Every command of the native side with its arguments (camelCase keys) and its answer, so a call
// with a misspelt name, a missing argument or a misread answer fails to compile.

/** One entry of `get_drives`. */
export interface DriveEntry {
  label: string;
  path: string;
}

/** One entry of `get_subfolders`. */
export interface FolderEntry {
  name: string;
  path: string;
  has_children: boolean;
}

/** One entry of `get_folder_assets`: one asset file with what it already holds. */
export interface AssetFileRecord {
  id: string;
  file_name: string;
  file_path: string;
  extension: string;
  version_label: string;
  preview_url: string | null;
  pair_path: string | null;
  title_en: string | null;
  desc_en: string | null;
  keywords_en: string[];
}

/** The answer of `get_api_key`. */
export interface StoredApiKey {
  /** The key in the credential store; empty when it holds none or cannot be reached. */
  key: string;
  /** Whether the credential store could be reached. */
  available: boolean;
}

type NoArgs = Record<string, never>;

export interface CommandSignatures {
  open_url: { args: { url: string }; answer: null };
  get_drives: { args: NoArgs; answer: DriveEntry[] };
  window_close: { args: NoArgs; answer: null };
  /** Answered only when it fails: on success the program ends. */
  relaunch_app: { args: NoArgs; answer: never };
  get_subfolders: { args: { path: string }; answer: FolderEntry[] };
  window_minimize: { args: NoArgs; answer: null };
  /** Answers the full path of the saved sheet; an absent or null name means the default name. */
  export_csv_file: { args: { folderPath: string; csvContent: string; fileName?: string | null }; answer: string };
  get_folder_assets: { args: { folderPath: string }; answer: AssetFileRecord[] };
  /** Answers the thumbnail as a data URL. */
  get_file_thumbnail: { args: { filePath: string }; answer: string };
  log_frontend_error: { args: { message: string }; answer: null };
  /** Answers the new paths. */
  rename_asset_files: { args: { filePaths: string[]; newBaseName: string }; answer: string[] };
  parse_vector_version: { args: { filePath: string }; answer: string };
  write_asset_metadata: {
    args: { filePaths: string[]; titleEn: string; descEn: string; keywordsEn: string[] };
    answer: null;
  };
  window_toggle_maximize: { args: NoArgs; answer: null };
  download_and_run_update: { args: { installerUrl: string }; answer: null };
  // Beside the table: the user's API key in the system's credential store (Secret Service).
  get_api_key: { args: NoArgs; answer: StoredApiKey };
  /** Stores the key, or removes the entry for an empty key; `available` false when the store cannot be reached. */
  store_api_key: { args: { key: string }; answer: { available: boolean } };
}

export type CommandName = keyof CommandSignatures;
export type CommandArgs<N extends CommandName> = CommandSignatures[N]['args'];
export type CommandAnswer<N extends CommandName> = CommandSignatures[N]['answer'];

/** The argument object may be left out exactly for the commands that take none. */
export type CommandArgsParam<N extends CommandName> =
  CommandArgs<N> extends NoArgs ? [args?: CommandArgs<N>] : [args: CommandArgs<N>];
