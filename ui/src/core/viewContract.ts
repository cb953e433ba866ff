// What the tab host (App.vue's viewProps and viewEvents) hands a compare view and listens for.
// A view declares only the props it reads: the others fall through onto its root element.

export interface CompareViewProps {
  leftPath?: string
  rightPath?: string
  refreshNonce?: number
  defaultOptions?: Record<string, unknown> | null
}

export interface CompareViewEvents {
  'update-paths': [left: string, right: string]
  'save-session': [left: string, right: string]
  notify: [text: string, level: string]
  status: [text: string]
  'update-default-options': [opts: Record<string, unknown>]
  'dirty-change': [dirty: boolean]
  'open-tab': [kind: string, left: string, right: string, title?: string]
}
