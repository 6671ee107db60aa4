// Records the main window reads from the back end.

export type DebugPathEntry = { label: string; path: string; exists: boolean };

export type RecentFailure = {
  source?: string;
  title: string;
  detail: string;
  captured_at?: string | null;
};

export type DebugDiagnostics = {
  session_id?: string | null;
  channel?: string | null;
  debug_mode?: string | null;
  runtime_debug_enabled?: boolean;
  runtime_debug_sender_verbose_logs?: boolean;
  build_profile?: string | null;
  log_level?: string | null;
  runtime_state?: { status?: string | null } | null;
  has_abnormal_exit?: boolean;
  has_dump?: boolean;
  log_dir?: string | null;
  resource_dir?: string | null;
  executable_path?: string | null;
  dump_file?: string | null;
  recent_failure?: RecentFailure | null;
  path_entries?: DebugPathEntry[] | null;
};

export type AbnormalExitReportResult = {
  dump?: { captured_at?: string; dump_file?: string } | null;
  has_abnormal_exit?: boolean;
  has_crash_evidence?: boolean;
  has_dump?: boolean;
  has_panic?: boolean;
  panic?: { captured_at?: string; message?: string; location?: string } | null;
  report?: {
    detected_at?: string;
    previous_state?: { updated_at?: string } | null;
    reason?: string;
  } | null;
  report_path?: string | null;
};

export type FeedbackUploadResult = {
  feedback_id: number;
  log_url: string;
  file_name: string;
  skipped: boolean;
};

export type HardwareDiagnostics = {
  generated_at: string;
  report_text: string;
  report: unknown;
};

export type BackendLogEntry = {
  timestamp: string;
  session_id?: string | null;
  sessionId?: string | null;
  source: string;
  level: string;
  message: string;
};
