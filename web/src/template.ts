// The root template of the one-page layout. Only fixed markup and text keys live here; every
// text from outside the page is set later as text content.

function brandMark(className: string): string {
  const clip = `quellora-disc-${className.replace(/[^A-Za-z0-9_-]/g, "-")}`;
  return `<svg class="${className}" viewBox="0 0 64 64" aria-hidden="true" focusable="false">
  <defs><clipPath id="${clip}"><circle cx="32" cy="32" r="19.25"/></clipPath></defs>
  <rect width="64" height="64" rx="14" fill="#0B1220"/>
  <circle cx="32" cy="32" r="19.25" fill="#F6F8F5"/>
  <path d="M12 34c5-6 9-6 13 0s8 6 13 0 9-6 14 0" fill="none" stroke="#0B1220" stroke-width="4.5" stroke-linecap="round"/>
  <path class="quellora-mark-pulse" clip-path="url(#${clip})" d="M12 34c5-6 9-6 13 0s8 6 13 0 9-6 14 0" fill="none" stroke="#69E1D2" stroke-width="1.5"/>
</svg>`;
}

const gear = `<svg viewBox="0 0 24 24" aria-hidden="true" focusable="false"><path fill="currentColor" fill-rule="evenodd" d="M12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7Zm9 4.6v-2.2l-2.3-.5a7 7 0 0 0-.7-1.7l1.3-2-1.6-1.6-2 1.3a7 7 0 0 0-1.7-.7L13.1 3h-2.2l-.5 2.3a7 7 0 0 0-1.7.7l-2-1.3L5.1 6.3l1.3 2a7 7 0 0 0-.7 1.7L3 10.9v2.2l2.3.5c.2.6.4 1.2.7 1.7l-1.3 2 1.6 1.6 2-1.3c.5.3 1.1.5 1.7.7l.5 2.3h2.2l.5-2.3c.6-.2 1.2-.4 1.7-.7l2 1.3 1.6-1.6-1.3-2c.3-.5.5-1.1.7-1.7l2.3-.5Z"/></svg>`;

export const ROOT_TEMPLATE = `
<main class="shell">
  <div id="window-drag-strip" class="window-drag-strip" data-window-drag-region aria-hidden="true"></div>
  <header class="app-header" data-window-drag-region>
    <div class="brand" data-window-drag-region>
      ${brandMark("brand-mark")}
      <h1>Quellora</h1>
      <span id="app-version" class="app-version">v…</span>
    </div>
    <div class="header-actions">
      <button id="open-settings" type="button" class="icon-button header-settings-button" data-i18n-aria-label="settings" data-i18n-title="settings" aria-describedby="startup-message">${gear}</button>
    </div>
  </header>

  <button id="open-instance-settings" type="button" class="instance-entry link-button is-hidden" aria-haspopup="dialog"></button>

  <section id="update-card" class="update-card is-hidden" aria-live="polite">
    <p class="eyebrow" data-i18n="softwareUpdate"></p>
    <h2 id="update-title"></h2>
    <p id="update-detail" class="muted"></p>
    <div id="update-progress" class="update-progress is-hidden" role="progressbar" aria-valuemin="0" aria-valuemax="100"><span id="update-progress-bar"></span></div>
    <div class="update-actions">
      <button id="install-update" type="button" class="primary" data-i18n="updateRestart" aria-describedby="update-detail"></button>
      <button id="update-later" type="button" class="secondary" data-i18n="later"></button>
    </div>
  </section>

  <section id="loading-view" class="view loading-view" aria-live="polite">
    <div id="startup-spinner" class="spinner" aria-hidden="true"></div>
    <p id="startup-message" class="loading-text" data-i18n="preparing"></p>
    <div class="loading-actions">
      <button id="startup-retry" type="button" class="primary is-hidden" data-i18n="retryStartup"></button>
      <button id="startup-diagnostics" type="button" class="secondary is-hidden" data-i18n="helpDiagnostics"></button>
    </div>
  </section>

  <section id="login-view" class="view login-view is-hidden">
    <div id="login-hero" class="login-hero">
      ${brandMark("login-mark")}
      <p class="eyebrow" data-i18n="desktopRelay"></p>
      <h2 id="login-title" data-i18n="connectDevice"></h2>
      <p id="login-copy" class="muted" data-i18n="loginIntro"></p>
    </div>
    <div id="login-pairing-options" class="pairing-options is-hidden">
      <div class="qr-card">
        <canvas id="login-pairing-qr" width="148" height="148"></canvas>
        <p id="login-pairing-qr-status" class="qr-status" data-i18n="qrPreparing"></p>
      </div>
      <div class="code-column">
        <p class="muted" data-i18n="enterCodeNext"></p>
        <p id="pairing-code" class="pairing-code" translate="no" dir="ltr"></p>
        <div class="code-actions">
          <button id="login-open-pairing-page" type="button" class="secondary" disabled data-i18n="openHere"></button>
          <button id="login-copy-pairing-link" type="button" class="secondary" disabled data-i18n="copyLink"></button>
        </div>
        <p id="login-pairing-expiry" class="muted small"></p>
      </div>
    </div>
    <button id="login-button" type="button" class="primary wide" data-i18n="openBrowser"></button>
    <button id="login-cancel-pairing" type="button" class="secondary wide is-hidden" data-i18n="cancelConnection"></button>
    <p id="login-note" class="login-note" data-i18n="loginNote"></p>
  </section>

  <section id="home-view" class="view home-view is-hidden">
    <div id="desktop-overview" class="desktop-overview">
      <section id="account-card" class="card account-card">
        <p class="eyebrow" data-i18n="account"></p>
        <p id="account-email" class="account-email"></p>
        <p class="signed-in-mark"><span class="dot" aria-hidden="true"></span><span data-i18n="signedInStatus"></span></p>
      </section>
      <section id="status-card" class="card status-card" tabindex="-1" data-tone="pending" aria-live="polite">
        <div class="status-head">
          <span id="status-indicator" class="status-indicator" aria-hidden="true"><span></span></span>
          <div>
            <h2 id="status-label"></h2>
            <p id="status-detail" class="muted"></p>
          </div>
        </div>
        <p id="status-time" class="muted small"></p>
        <p id="status-error" class="error-box is-hidden" role="alert"></p>
        <div id="status-actions" class="status-actions is-hidden">
          <button id="retry-relay" type="button" class="secondary" data-i18n="reconnect"></button>
        </div>
      </section>
    </div>

    <section id="file-access-warning" class="card file-access-warning is-hidden" role="alert">
      <h3 data-i18n="fileAccessWarningTitle"></h3>
      <p class="muted" data-i18n="fileAccessWarningDetail"></p>
      <div class="row-actions">
        <button id="open-file-access-settings" type="button" class="secondary" data-i18n="fileAccessSettings"></button>
        <button id="retry-file-access" type="button" class="secondary" data-i18n="fileAccessRetry"></button>
      </div>
    </section>

    <div id="desktop-workspace" class="desktop-workspace">
      <section id="browser-devices" class="card browser-devices" aria-labelledby="browser-title">
        <div class="section-head">
          <div class="title-block">
            <p class="eyebrow" data-i18n="browserAccess"></p>
            <h2 id="browser-title" data-i18n="authorizedBrowsers"></h2>
            <p class="muted small" data-i18n="browserHelp"></p>
          </div>
          <span id="browser-count" class="count-badge" data-i18n="loadingCount"></span>
        </div>
        <button id="new-pairing" type="button" class="primary" data-i18n="addBrowser"></button>
        <section id="pairing-panel" class="pairing-panel is-hidden" aria-live="polite">
          <p class="eyebrow" data-i18n="newAuthorization"></p>
          <h3 class="pairing-heading" data-i18n="addOneBrowser"></h3>
          <p id="pairing-panel-status" class="muted"></p>
          <span id="pairing-stage" class="stage-label"></span>
          <div id="replacement-pairing-options" class="pairing-options">
            <div class="qr-card">
              <canvas id="replacement-pairing-qr" width="148" height="148"></canvas>
              <p id="replacement-pairing-qr-status" class="qr-status" data-i18n="qrPreparing"></p>
            </div>
            <div class="code-column">
              <p class="muted small code-only-here" data-i18n="codeOnlyHere"></p>
              <p id="replacement-pairing-code" class="pairing-code" translate="no" dir="ltr"></p>
              <div class="code-actions">
                <button id="open-pairing-page" type="button" class="secondary" disabled data-i18n="openHere"></button>
                <button id="copy-pairing-link" type="button" class="secondary" disabled data-i18n="copyLink"></button>
              </div>
              <p id="replacement-pairing-expiry" class="muted small"></p>
            </div>
          </div>
          <p class="muted small security-note" data-i18n="browserSecurityNote"></p>
          <button id="cancel-pairing" type="button" class="secondary" data-i18n="cancelConnection"></button>
        </section>
        <div id="browser-list" class="browser-list" aria-labelledby="browser-title"></div>
      </section>

      <aside id="desktop-sidebar" class="desktop-sidebar">
        <section id="quick-settings" class="card quick-settings">
          <div class="section-head">
            <div class="title-block">
              <p class="eyebrow" data-i18n="thisDevice"></p>
              <h2 data-i18n="localPreferences"></h2>
            </div>
            <span id="saved-state" class="saved-state" aria-live="polite"></span>
          </div>
          <div class="setting-row adapter-row">
            <p class="setting-title" data-i18n="warmAgentsTab"></p>
            <p class="muted small" data-i18n="agentHelp"></p>
            <div id="adapter-segments" class="segments" role="group">
              <button type="button" data-adapter="codex">Codex</button>
              <button type="button" data-adapter="kimi">Kimi</button>
              <button type="button" data-adapter="claude">Claude</button>
              <button type="button" data-adapter="multi" data-i18n="both"></button>
            </div>
          </div>
          <div id="agent-readiness" class="agent-readiness"></div>
          <div id="provider-row" class="setting-row is-hidden">
            <p class="setting-title" data-i18n="defaultAgent"></p>
            <p class="muted small" data-i18n="defaultAgentHelp"></p>
            <div id="provider-segments" class="segments" role="group">
              <button type="button" data-provider="codex">Codex</button>
              <button type="button" data-provider="kimi">Kimi</button>
              <button type="button" data-provider="claude">Claude</button>
            </div>
          </div>
          <button id="choose-workspace" type="button" class="setting-button">
            <span class="setting-title" data-i18n="defaultWorkingFolder"></span>
            <span id="workspace-path" class="path" dir="auto" data-i18n="noFolder"></span>
            <span class="setting-action" data-i18n="choose"></span>
          </button>
          <button id="prepare-task-files" type="button" class="setting-button is-hidden">
            <span class="setting-title" data-i18n="folderAccessEyebrow"></span>
            <span class="muted small" data-i18n="folderAccessReason"></span>
            <span class="setting-action" data-i18n="configure"></span>
          </button>
        </section>
      </aside>
    </div>

    <div id="account-actions" class="account-actions">
      <button id="open-diagnostics" type="button" class="link-button" data-i18n="helpDiagnostics"></button>
      <button id="logout-button" type="button" class="link-button danger-link" data-i18n="signOut"></button>
    </div>
    <p id="footer-copy" class="footer-copy" data-i18n="backgroundNote"></p>
  </section>

  <dialog id="settings-dialog" class="dialog" aria-labelledby="settings-title">
    <form id="settings-form" method="dialog" class="dialog-card">
      <header class="dialog-head">
        <div>
          <p class="eyebrow" data-i18n="settingsEyebrow"></p>
          <h2 id="settings-title" data-i18n="settings"></h2>
        </div>
        <button id="settings-close" type="button" class="icon-button close-button" data-i18n-aria-label="closeSettings">×</button>
      </header>
      <section class="settings-language">
        <div class="language-head">
          <h3 data-i18n="chooseLanguage"></h3>
          <span id="language-current" class="muted"></span>
        </div>
        <div id="language-picker" class="language-picker" role="radiogroup" data-i18n-aria-label="chooseLanguage"></div>
      </section>
      <button id="open-feedback" type="button" class="secondary feedback-entry" data-i18n="feedbackTitle"></button>
      <section id="settings-runtime" class="settings-runtime">
        <label class="switch-row">
          <span>
            <span class="setting-title" data-i18n="runAtLogin"></span>
            <span class="muted small" data-i18n="runAtLoginHelp"></span>
          </span>
          <input id="launch-at-login" type="checkbox" class="switch" />
        </label>
        <footer class="dialog-actions">
          <button id="settings-cancel" type="button" class="secondary" data-i18n="cancel"></button>
          <button id="save-settings" type="button" class="primary" data-i18n="save"></button>
        </footer>
      </section>
    </form>
  </dialog>

  <dialog id="instance-dialog" class="dialog" aria-labelledby="instance-title">
    <form id="instance-form" class="dialog-card" method="dialog" novalidate>
      <h2 id="instance-title" data-instance-text="title"></h2>
      <select id="instance-kind" class="instance-kind" aria-labelledby="instance-title">
        <option value="official" data-instance-text="official"></option>
        <option value="custom" data-instance-text="custom"></option>
      </select>
      <label class="field"><span id="instance-address-label" data-instance-text="address"></span><input id="instance-origin" type="url" dir="ltr" autocomplete="off" spellcheck="false" aria-describedby="instance-address-help" /></label>
      <p id="instance-address-help" class="muted small" data-instance-text="addressHelp"></p>
      <p id="instance-warning" class="instance-warning small" data-instance-text="warning"></p>
      <label class="check-row"><input id="instance-confirm" type="checkbox" /><span id="instance-confirm-label" data-instance-text="confirm"></span></label>
      <p id="instance-status" class="instance-status small" role="status" aria-live="polite"></p>
      <p id="instance-update-note" class="muted small" data-instance-text="update"></p>
      <footer class="dialog-actions">
        <button id="instance-cancel" type="button" class="secondary" data-instance-text="cancel"></button>
        <button id="instance-probe" type="button" class="secondary" data-instance-text="probe"></button>
        <button id="instance-save" type="submit" class="primary" data-instance-text="save" disabled></button>
      </footer>
    </form>
  </dialog>

  <dialog id="workspace-access-dialog" class="dialog" aria-labelledby="workspace-access-title">
    <div class="dialog-card">
      <p class="eyebrow" data-i18n="folderAccessEyebrow"></p>
      <h2 id="workspace-access-title" data-i18n="folderAccessTitle"></h2>
      <p class="muted" data-i18n="folderAccessReason"></p>
      <p class="muted small" data-i18n="folderAccessDetail"></p>
      <footer class="dialog-actions">
        <button id="workspace-access-later" type="button" class="secondary" data-i18n="later"></button>
        <button id="workspace-access-continue" type="button" class="primary" data-i18n="continueFolderAccess"></button>
      </footer>
    </div>
  </dialog>

  <dialog id="diagnostics-dialog" class="dialog" aria-labelledby="diagnostics-title">
    <div class="dialog-card">
      <header class="dialog-head">
        <div>
          <p class="eyebrow" data-i18n="support"></p>
          <h2 id="diagnostics-title" data-i18n="helpDiagnostics"></h2>
        </div>
        <button id="close-diagnostics" type="button" class="icon-button close-button" data-i18n-aria-label="closeDiagnostics">×</button>
      </header>
      <p id="diagnostic-summary" class="diagnostic-summary"></p>
      <pre id="diagnostic-log" class="diagnostic-log" dir="auto"></pre>
      <footer class="dialog-actions">
        <button id="report-exit-diagnostics" type="button" class="secondary" data-i18n="exitDiagnosticsReport"></button>
      </footer>
    </div>
  </dialog>

  <dialog id="logout-dialog" class="dialog" aria-labelledby="logout-title">
    <div class="dialog-card">
      <h2 id="logout-title" data-i18n="signOutQuestion"></h2>
      <p class="muted" data-i18n="signOutWarning"></p>
      <footer class="dialog-actions">
        <button id="cancel-logout" type="button" class="secondary" data-i18n="cancel"></button>
        <button id="confirm-logout" type="button" class="danger" data-i18n="signOut"></button>
      </footer>
    </div>
  </dialog>

  <dialog id="revoke-browser-dialog" class="dialog" aria-labelledby="revoke-title">
    <div class="dialog-card">
      <h2 id="revoke-title" data-i18n="revokeQuestion"></h2>
      <p class="muted"><span data-i18n="revokePrefix"></span><strong id="revoke-browser-name" dir="auto"></strong><span data-i18n="revokeSuffix"></span></p>
      <footer class="dialog-actions">
        <button id="cancel-revoke-browser" type="button" class="secondary" data-i18n="keepAccess"></button>
        <button id="confirm-revoke-browser" type="button" class="danger" data-i18n="revokeAccess"></button>
      </footer>
    </div>
  </dialog>

  <div id="toast" class="toast is-hidden" role="status" aria-live="polite"></div>
</main>
`;
