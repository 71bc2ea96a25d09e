import type { Task } from './types';

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0');
}

/** The calendar day on which `instant` falls in the local time zone, as YYYY-MM-DD. */
export function localDateOf(instant: Date): string {
  return `${pad(instant.getFullYear(), 4)}-${pad(instant.getMonth() + 1, 2)}-${pad(instant.getDate(), 2)}`;
}

/**
 * The local date `n` calendar days from `now` (default: the clock, read at each call).
 * Moving by calendar days rather than by 24-hour steps keeps daylight-saving changes
 * from shifting the result.
 */
export function dayFromToday(n: number, now: Date = new Date()): string {
  const moved = new Date(now.getTime());
  moved.setDate(moved.getDate() + n);
  return localDateOf(moved);
}

/** The current instant in UTC with milliseconds, as stored in createdAt and completedAt. */
export function timestampNow(): string {
  return new Date().toISOString();
}

let cachedFormat: { locale: string | undefined; format: Intl.DateTimeFormat } | undefined;

function monthDayFormat(locale: string | undefined): Intl.DateTimeFormat {
  if (!cachedFormat || cachedFormat.locale !== locale) {
    cachedFormat = {
      locale,
      format: new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' }),
    };
  }
  return cachedFormat.format;
}

/**
 * Builds the locale's month-and-day format ahead of need. The first such format costs tens
 * of milliseconds while the locale data loads; done while the workspace is still loading,
 * that cost stays out of the first paint of the list.
 */
export function prepareDueLabels(locale?: string): void {
  monthDayFormat(locale);
}

/**
 * The text shown for a non-empty due date: "Today", "Tomorrow", or the short month and day
 * in the user's locale (no year, no weekday), taken at local noon of that day.
 */
export function dueLabel(date: string, now: Date = new Date(), locale?: string): string {
  if (date === dayFromToday(0, now)) return 'Today';
  if (date === dayFromToday(1, now)) return 'Tomorrow';
  const [year, month, day] = date.split('-').map(Number);
  const noon = new Date(year, month - 1, day, 12);
  // A malformed stored date must not break the row; show it as it is.
  if (Number.isNaN(noon.getTime())) return date;
  return monthDayFormat(locale).format(noon);
}

/** An open task with a due date before today. Due today is not overdue; done never is. */
export function isOverdue(task: Task, today: string = dayFromToday(0)): boolean {
  return task.dueDate !== '' && !task.completed && task.dueDate < today;
}
