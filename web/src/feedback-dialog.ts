// The feedback dialog: a suggestion or problem report with up to three images, optional
// contact details and, when chosen, the exit report; sent through the host. Every failure stays
// in the dialog's own status lines.
import { invoke } from "./host";
import { text, type TextKey } from "./i18n/catalogue";
import { make } from "./ui";

export const MAX_IMAGES = 3;
export const MAX_DESCRIPTION = 2000;
const MAX_FILE_BYTES = 12 * 1024 * 1024;
const MAX_PIXELS = 32 * 1024 * 1024;
const MAX_SIDE = 2048;
const MAX_JPEG_BYTES = 1024 * 1024;
const JPEG_QUALITIES = [0.85, 0.7, 0.55, 0.4];
const MAX_REPORT_BYTES = 3800;
const MAX_JOINED_BYTES = 8000;
const REPORT_HEADER = "Quellora exit diagnostics v1\n";
const REPORT_SEPARATOR = "--- User-selected exit diagnostics ---";
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

type Category = "suggestion" | "bug";
interface PreparedImage { mime_type: string; data: string }
interface DeviceInfo { app_version?: string | null; model?: string | null; system?: string | null; email?: string | null }
interface ExitReport { text: string; event_count: number; unexpected_exits?: number; limited?: boolean }
interface Submission {
  id: string;
  contact: { email: string; wechat: string };
  images: PreparedImage[];
  category: Category;
  description: string;
  environment: { app_version: string; device_model: string; os_version: string };
  client: "desktop";
}

const utf8Bytes = (value: string) => new TextEncoder().encode(value).length;

export function isValidEmail(value: string): boolean {
  return value === "" || (value.length <= 254 && EMAIL.test(value));
}

export function isValidReport(report: unknown): report is ExitReport {
  const candidate = report as ExitReport | null;
  return !!candidate && typeof candidate.text === "string" && typeof candidate.event_count === "number" &&
    candidate.event_count !== 0 && candidate.text.startsWith(REPORT_HEADER) && utf8Bytes(candidate.text) <= MAX_REPORT_BYTES;
}

// The description as sent: alone, or followed by the chosen report; null when too long.
export function joinDescription(description: string, report: string | null): string | null {
  const trimmed = description.trim();
  const joined = report === null ? trimmed : `${trimmed}\n\n${REPORT_SEPARATOR}\n${report}`;
  return utf8Bytes(joined) <= MAX_JOINED_BYTES ? joined : null;
}

function newSubmissionId(): string {
  return crypto.randomUUID().replace(/-/g, "");
}

function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

function encodeJpeg(canvas: HTMLCanvasElement, quality: number): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, "image/jpeg", quality));
}

// Decodes, scales to at most 2048 on the longer side over white, and encodes as JPEG at the
// first quality that fits in 1 MiB. Anything that is not a usable image fails.
export async function prepareImage(file: File): Promise<PreparedImage> {
  if (!file.type.startsWith("image/") || file.size > MAX_FILE_BYTES) throw new Error("not an image");
  const bitmap = await createImageBitmap(file);
  try {
    const { width, height } = bitmap;
    if (width === 0 || height === 0 || width * height > MAX_PIXELS) throw new Error("bad size");
    const scale = Math.min(1, MAX_SIDE / Math.max(width, height));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(width * scale));
    canvas.height = Math.max(1, Math.round(height * scale));
    const context = canvas.getContext("2d");
    if (!context) throw new Error("no canvas");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    for (const quality of JPEG_QUALITIES) {
      const blob = await encodeJpeg(canvas, quality);
      if (blob && blob.size <= MAX_JPEG_BYTES) return { mime_type: "image/jpeg", data: await blobToBase64(blob) };
    }
    throw new Error("too large");
  } finally {
    bitmap.close();
  }
}

function keyed<K extends keyof HTMLElementTagNameMap>(tag: K, key: TextKey, attributes: Record<string, string> = {}) {
  return make(tag, { ...attributes, "data-feedback-text": key });
}

export class FeedbackDialog {
  readonly dialog: HTMLDialogElement;
  private category: Category = "suggestion";
  private images: PreparedImage[] = [];
  private info: DeviceInfo | null = null;
  private emailEdited = false;
  private report: ExitReport | null = null;
  private loadingReport = false;
  private sending = false;
  private preparing = false;
  private last: { body: string; submission: Submission } | null = null;
  private completedId: string | null = null;
  private statusKey: TextKey | null = null;
  // The field a status is about: its message then shows under that field, where the user is
  // taken, rather than at the send button.
  private statusField: HTMLTextAreaElement | HTMLInputElement | null = null;
  private reportStatusKey: TextKey | null = null;

  private readonly form: HTMLFormElement;
  private readonly description: HTMLTextAreaElement;
  private readonly counter: HTMLElement;
  private readonly imageCounter: HTMLElement;
  private readonly tiles: HTMLElement;
  private readonly fileInput: HTMLInputElement;
  private readonly email: HTMLInputElement;
  private readonly wechat: HTMLInputElement;
  private readonly includeReport: HTMLInputElement;
  private readonly preview: HTMLDetailsElement;
  private readonly previewText: HTMLElement;
  private readonly reportStatus: HTMLElement;
  private readonly infoList: HTMLElement;
  private readonly status: HTMLElement;
  private readonly fieldMessages: Map<HTMLElement, HTMLElement>;
  private readonly submit: HTMLButtonElement;
  private readonly categoryButtons: HTMLButtonElement[];

  constructor() {
    this.dialog = make("dialog", { class: "dialog feedback-dialog", "aria-labelledby": "feedback-title" });
    const close = make("button", { type: "button", class: "icon-button close-button", "data-feedback-aria": "feedbackDone" }, ["×"]);
    close.addEventListener("click", () => {
      if (!this.sending && !this.preparing) this.dialog.close();
    });
    const header = make("header", { class: "dialog-head" }, [
      make("div", {}, [keyed("p", "feedbackTitle", { class: "eyebrow" }), keyed("h2", "feedbackIntro", { id: "feedback-title" })]),
      close,
    ]);

    this.categoryButtons = (["suggestion", "bug"] as const).map((category) => {
      const button = keyed("button", category === "bug" ? "feedbackBug" : "feedbackSuggestion", {
        type: "button", "data-category": category, "aria-pressed": String(category === "suggestion"),
      });
      button.addEventListener("click", () => this.setCategory(category));
      return button;
    });
    const categories = make("div", { class: "segments feedback-categories", role: "group", "data-feedback-aria": "feedbackTitle" }, this.categoryButtons);

    this.description = make("textarea", { id: "feedback-description", maxlength: String(MAX_DESCRIPTION), rows: "4", required: "", dir: "auto" });
    this.counter = make("span", { class: "muted small feedback-counter" });
    this.description.addEventListener("input", () => {
      this.renderCounter();
      this.setStatus(null);
    });

    this.imageCounter = make("span", { class: "muted small feedback-image-counter" });
    this.tiles = make("div", { class: "feedback-tiles" });
    this.fileInput = make("input", { type: "file", accept: "image/*", multiple: "", hidden: "", class: "feedback-file" });
    this.fileInput.addEventListener("change", () => {
      const files = [...(this.fileInput.files ?? [])];
      this.fileInput.value = "";
      void this.addFiles(files);
    });

    this.email = make("input", { id: "feedback-email", type: "email", maxlength: "254", autocomplete: "email", dir: "auto" });
    this.email.addEventListener("input", () => {
      this.emailEdited = true;
      this.email.setCustomValidity("");
      if (this.statusField === this.email) this.setStatus(null);
    });
    this.wechat = make("input", {
      id: "feedback-wechat", type: "text", maxlength: "64", autocapitalize: "off", spellcheck: "false", dir: "auto",
    });

    this.includeReport = make("input", { id: "feedback-include-report", type: "checkbox" });
    this.includeReport.addEventListener("change", () => this.onReportToggle());
    this.previewText = make("pre", { class: "diagnostic-log feedback-report-text", dir: "ltr" });
    this.preview = make("details", { class: "feedback-report-preview", hidden: "" }, [keyed("summary", "exitDiagnosticsPreview"), this.previewText]);
    this.reportStatus = make("p", { class: "muted small feedback-report-status", "aria-live": "polite" });

    this.infoList = make("dl", { class: "feedback-info-list" });
    this.status = make("p", { class: "feedback-status", "aria-live": "polite" });
    this.fieldMessages = new Map([this.description, this.email].map((field) => {
      const message = make("p", { id: `${field.id}-message`, class: "feedback-field-message", "aria-live": "polite" });
      field.setAttribute("aria-describedby", message.id);
      return [field, message];
    }));
    this.submit = make("button", { type: "submit", class: "primary feedback-submit" });

    this.form = make("form", { class: "dialog-card feedback-form", novalidate: "" }, [
      header,
      keyed("p", "feedbackSubtitle", { class: "muted" }),
      categories,
      make("label", { class: "field" }, [keyed("span", "feedbackDescription"), this.description]),
      this.fieldMessages.get(this.description)!,
      this.counter,
      make("section", { class: "feedback-images" }, [
        make("div", { class: "language-head" }, [keyed("h3", "feedbackImages"), this.imageCounter]),
        this.tiles, this.fileInput,
        keyed("p", "feedbackImagesHint", { class: "muted small" }),
      ]),
      make("section", { class: "feedback-contact" }, [
        make("div", { class: "language-head" }, [keyed("h3", "feedbackContact"), keyed("span", "feedbackOptional", { class: "muted small" })]),
        make("label", { class: "field" }, [keyed("span", "feedbackEmail"), this.email, keyed("span", "feedbackEmailHint", { class: "muted small" })]),
        this.fieldMessages.get(this.email)!,
        make("label", { class: "field" }, [keyed("span", "feedbackWechat"), this.wechat]),
        keyed("p", "feedbackContactHint", { class: "muted small" }),
      ]),
      make("section", { class: "feedback-exit-report" }, [
        make("label", { class: "check-row" }, [this.includeReport, keyed("span", "exitDiagnosticsInclude")]),
        keyed("p", "exitDiagnosticsPrivacy", { class: "muted small" }),
        this.preview, this.reportStatus,
      ]),
      make("section", { class: "feedback-info" }, [
        keyed("h3", "feedbackInfo"), this.infoList, keyed("p", "feedbackPrivacy", { class: "muted small" }),
      ]),
      make("footer", { class: "feedback-footer" }, [this.status, this.submit, keyed("p", "feedbackSubmitNote", { class: "muted small" })]),
    ]);
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      void this.send();
    });
    this.dialog.append(this.form);
    this.dialog.addEventListener("cancel", (event) => {
      if (this.sending || this.preparing) event.preventDefault();
    });
    this.dialog.addEventListener("close", () => {
      if (this.completed) this.dialog.remove();
    });
    document.body.append(this.dialog);
  }

  get completed(): boolean {
    return this.completedId !== null;
  }

  async open(preselectExitReport = false): Promise<void> {
    if (this.completed) {
      if (!this.dialog.isConnected) document.body.append(this.dialog);
      if (!this.dialog.open) this.dialog.showModal();
      return;
    }
    this.applyTexts();
    this.renderInfo();
    this.renderTiles();
    this.renderBusy();
    if (preselectExitReport) {
      this.setCategory("bug");
      this.includeReport.checked = true;
      this.preview.hidden = this.report === null;
      this.applyTexts();
      void this.loadReport();
    }
    if (!this.dialog.open) this.dialog.showModal();
    if (this.info) return;
    let info: DeviceInfo;
    try {
      info = ((await invoke("feedback_request", { action: "info", submission: null })) ?? {}) as DeviceInfo;
    } catch {
      info = {};
    }
    this.info = info;
    if (!this.emailEdited) this.email.value = typeof info.email === "string" ? info.email : "";
    this.renderInfo();
    this.renderBusy();
  }

  dispose(): void {
    if (this.dialog.open) this.dialog.close();
    this.dialog.remove();
    this.images = [];
    this.last = null;
    this.info = null;
    this.report = null;
    this.description.value = "";
    this.email.value = "";
    this.wechat.value = "";
  }

  // ---------------------------------------------------------------- rendering

  private applyTexts(): void {
    for (const node of this.dialog.querySelectorAll<HTMLElement>("[data-feedback-text]"))
      node.textContent = text(node.dataset.feedbackText as TextKey);
    for (const node of this.dialog.querySelectorAll<HTMLElement>("[data-feedback-aria]"))
      node.setAttribute("aria-label", text(node.dataset.feedbackAria as TextKey));
    this.description.placeholder = text(this.category === "bug" ? "feedbackBugHint" : "feedbackSuggestionHint");
    this.wechat.placeholder = text("feedbackWechatHint");
    this.renderCounter();
    this.renderStatus();
  }

  private renderCounter(): void {
    this.counter.textContent = `${this.description.value.length} / ${MAX_DESCRIPTION}`;
  }

  private renderStatus(): void {
    const message = this.statusKey ? text(this.statusKey) : "";
    this.status.textContent = this.statusField ? "" : message;
    for (const [field, line] of this.fieldMessages) {
      const about = field === this.statusField;
      line.textContent = about ? message : "";
      if (about && message) field.setAttribute("aria-invalid", "true");
      else field.removeAttribute("aria-invalid");
    }
    this.reportStatus.textContent = this.reportStatusKey ? text(this.reportStatusKey) : "";
  }

  private setStatus(key: TextKey | null, field: HTMLTextAreaElement | HTMLInputElement | null = null): void {
    this.statusKey = key;
    this.statusField = key ? field : null;
    this.renderStatus();
  }

  // Takes the user to the field and shows its message with it.
  private refuse(key: TextKey, field: HTMLTextAreaElement | HTMLInputElement): void {
    this.setStatus(key, field);
    field.focus();
    this.fieldMessages.get(field)?.scrollIntoView({ block: "nearest" });
  }

  private setReportStatus(key: TextKey | null): void {
    this.reportStatusKey = key;
    this.renderStatus();
  }

  private renderInfo(): void {
    const rows: [TextKey, string | null | undefined][] = [
      ["feedbackVersion", this.info?.app_version], ["feedbackModel", this.info?.model], ["feedbackSystem", this.info?.system],
    ];
    this.infoList.replaceChildren(...rows.flatMap(([key, value]) => [
      make("dt", {}, [text(key)]),
      make("dd", { dir: "auto" }, [this.info ? (value || text("feedbackUnknown")) : text("feedbackLoading")]),
    ]));
  }

  private renderTiles(): void {
    this.imageCounter.textContent = `${this.images.length} / ${MAX_IMAGES}`;
    const tiles: HTMLElement[] = this.images.map((image, index) => {
      const number = String(index + 1);
      const thumbnail = make("button", {
        type: "button", class: "feedback-thumbnail", "aria-label": `${text("feedbackImagePreview")} ${number}`,
      }, [make("img", { src: `data:${image.mime_type};base64,${image.data}`, alt: "" })]);
      thumbnail.addEventListener("click", () => this.showImage(image));
      const remove = make("button", {
        type: "button", class: "icon-button feedback-remove", "aria-label": `${text("feedbackRemoveImage")} ${number}`,
      }, ["×"]);
      remove.addEventListener("click", () => {
        this.images.splice(index, 1);
        this.setStatus(null);
        this.renderTiles();
        this.renderBusy();
      });
      return make("div", { class: "feedback-tile" }, [thumbnail, remove]);
    });
    if (this.images.length < MAX_IMAGES) {
      const add = make("button", { type: "button", class: "feedback-add", "aria-label": text("feedbackAddImage") }, ["+"]);
      add.addEventListener("click", () => this.fileInput.click());
      tiles.push(add);
    }
    this.tiles.replaceChildren(...tiles);
  }

  private renderBusy(): void {
    const busy = this.sending || this.preparing;
    if (busy) this.form.setAttribute("aria-busy", "true");
    else this.form.removeAttribute("aria-busy");
    for (const control of this.form.querySelectorAll<HTMLButtonElement | HTMLInputElement | HTMLTextAreaElement>("button, input, textarea"))
      control.disabled = busy;
    this.submit.disabled = busy || this.loadingReport || this.info === null;
    this.submit.textContent = text(this.sending ? "feedbackSending" : this.preparing ? "feedbackPreparingImages" : "feedbackSend");
  }

  private setCategory(category: Category): void {
    this.category = category;
    for (const button of this.categoryButtons) button.setAttribute("aria-pressed", String(button.dataset.category === category));
    this.description.placeholder = text(category === "bug" ? "feedbackBugHint" : "feedbackSuggestionHint");
  }

  private showImage(image: PreparedImage): void {
    const done = make("button", { type: "button", class: "primary" }, [text("feedbackDone")]);
    const viewer = make("dialog", { class: "dialog feedback-viewer" }, [
      make("div", { class: "dialog-card" }, [make("img", { src: `data:${image.mime_type};base64,${image.data}`, alt: "" }), done]),
    ]);
    done.addEventListener("click", () => viewer.close());
    viewer.addEventListener("close", () => viewer.remove());
    document.body.append(viewer);
    viewer.showModal();
  }

  // ---------------------------------------------------------------- images

  private async addFiles(files: File[]): Promise<void> {
    if (files.length === 0 || this.sending || this.preparing) return;
    if (this.images.length + files.length > MAX_IMAGES) {
      this.setStatus("feedbackImageLimit");
      return;
    }
    this.preparing = true;
    this.renderBusy();
    try {
      const prepared: PreparedImage[] = [];
      for (const file of files) prepared.push(await prepareImage(file));
      this.images.push(...prepared);
      this.setStatus(null);
    } catch {
      this.setStatus("feedbackImageFailed");
    } finally {
      this.preparing = false;
      this.renderTiles();
      this.renderBusy();
    }
  }

  // ---------------------------------------------------------------- exit report

  private onReportToggle(): void {
    this.preview.hidden = !(this.includeReport.checked && this.report !== null);
    this.setReportStatus(null);
    if (this.includeReport.checked) void this.loadReport();
  }

  private async loadReport(): Promise<void> {
    if (this.report !== null || this.loadingReport) {
      if (this.report !== null && this.includeReport.checked) this.showPreview();
      return;
    }
    this.loadingReport = true;
    this.setReportStatus("exitDiagnosticsLoading");
    this.renderBusy();
    try {
      const answer = (await invoke("get_exit_diagnostic_report", {})) as ExitReport | null;
      if (answer && answer.event_count === 0) {
        this.includeReport.checked = false;
        this.setReportStatus("exitDiagnosticsEmpty");
      } else if (isValidReport(answer)) {
        this.report = answer;
        this.previewText.textContent = answer.text;
        if (this.includeReport.checked) this.showPreview();
        this.setReportStatus(null);
      } else throw new Error("invalid report");
    } catch {
      this.includeReport.checked = false;
      this.preview.hidden = true;
      this.setReportStatus("exitDiagnosticsFailed");
    } finally {
      this.loadingReport = false;
      this.renderBusy();
    }
  }

  private showPreview(): void {
    this.preview.hidden = false;
    this.preview.open = true;
  }

  // ---------------------------------------------------------------- sending

  private async send(): Promise<void> {
    if (this.sending || this.preparing || this.loadingReport || this.info === null || this.completed) return;
    if (this.description.value.trim() === "") {
      this.refuse("feedbackEmpty", this.description);
      return;
    }
    const email = this.email.value.trim();
    if (!isValidEmail(email)) {
      this.refuse("feedbackEmailInvalid", this.email);
      return;
    }
    let description: string | null;
    if (this.includeReport.checked) {
      description = isValidReport(this.report) ? joinDescription(this.description.value, this.report.text) : null;
    } else description = joinDescription(this.description.value, null);
    if (description === null) {
      this.setStatus("exitDiagnosticsTooLong");
      return;
    }
    const unknown = text("feedbackUnknown");
    const content = {
      contact: { email, wechat: this.wechat.value.trim() },
      images: this.images.map((image) => ({ ...image })),
      category: this.category,
      description,
      environment: {
        app_version: this.info.app_version || unknown,
        device_model: this.info.model || unknown,
        os_version: this.info.system || unknown,
      },
      client: "desktop" as const,
    };
    const body = JSON.stringify(content);
    // Unchanged content after a failure is the same feedback: it keeps its id.
    if (!this.last || this.last.body !== body) this.last = { body, submission: { id: newSubmissionId(), ...content } };
    const submission = this.last.submission;
    this.sending = true;
    this.setStatus(null);
    this.renderBusy();
    try {
      const answer = (await invoke("feedback_request", { action: "submit", submission: JSON.stringify(submission) })) as { id?: unknown } | null;
      if (!answer || answer.id !== submission.id) throw new Error("unexpected answer");
      this.completedId = submission.id;
      this.sending = false;
      this.showSuccess(submission.id);
    } catch {
      this.sending = false;
      this.setStatus("feedbackFailed");
      this.renderBusy();
    }
  }

  private showSuccess(id: string): void {
    const done = make("button", { type: "button", class: "primary" }, [text("feedbackDone")]);
    done.addEventListener("click", () => this.dialog.close());
    this.form.removeAttribute("aria-busy");
    this.form.replaceChildren(
      make("h2", { id: "feedback-title" }, [text("feedbackSuccess")]),
      make("p", { class: "muted" }, [text("feedbackReference")]),
      make("p", { class: "feedback-reference", dir: "ltr" }, [id]),
      done,
    );
    done.focus();
  }
}

// The page keeps one dialog; a completed one is replaced by a fresh one on the next opening.
let current: FeedbackDialog | null = null;

export function openFeedback(preselectExitReport = false): void {
  if (!current || current.completed) {
    current?.dispose();
    current = new FeedbackDialog();
  }
  void current.open(preselectExitReport);
}

export function disposeFeedback(): void {
  current?.dispose();
  current = null;
}
