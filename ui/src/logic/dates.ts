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
 * A local date as a date field writes it: a four-digit year, or a longer one without
 * leading zeros, then a two-digit month and day.
 */
const localDatePattern = /^(\d{4}|[1-9]\d{4,})-(\d{2})-(\d{2})$/;

/**
 * Local noon of the calendar day that `date` names, or undefined when the text is not a
 * local date or names a day that does not exist (31 February, month 13).
 */
export function calendarDay(date: string): Date | undefined {
  const match = localDatePattern.exec(date);
  if (!match) return undefined;
  const [year, month, day] = match.slice(1).map(Number);
  const noon = new Date(2000, 0, 1, 12);
  // setFullYear takes the year as it is, where the constructor would read 0 to 99 as
  // 1900 to 1999 and so accept 29 February of the year 100.
  noon.setFullYear(year, month - 1, day);
  // A day past the month's end rolls into the next month; what rolled over was no day.
  const real = noon.getFullYear() === year && noon.getMonth() === month - 1;
  return real && noon.getDate() === day ? noon : undefined;
}

/**
 * A text whose plain character order is the order of due dates: local dates by day, so
 * that a five-digit year follows every four-digit one, and after every local date any
 * other text, by its characters.
 */
export function dueDateSortKey(date: string): string {
  const match = localDatePattern.exec(date);
  if (!match) return `1${date}`;
  // The year's digit count goes first, so that a longer year, a later one, sorts after.
  // Every text has a key of its own, so texts that differ never tie.
  return `0${String(match[1].length).padStart(6, '0')}${date}`;
}

/** Negative when due date `a` comes before `b`, positive when after, 0 for the same. */
export function compareDueDates(a: string, b: string): number {
  const ka = dueDateSortKey(a);
  const kb = dueDateSortKey(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

/**
 * The text shown for a non-empty due date: "Today", "Tomorrow", or the short month and day
 * in the user's locale (no year, no weekday), taken at local noon of that day. A stored
 * text that names no real day is shown as it is rather than as some nearby day.
 */
export function dueLabel(date: string, now: Date = new Date(), locale?: string): string {
  if (date === dayFromToday(0, now)) return 'Today';
  if (date === dayFromToday(1, now)) return 'Tomorrow';
  const noon = calendarDay(date);
  return noon ? monthDayFormat(locale).format(noon) : date;
}

/** An open task with a due date before today. Due today is not overdue; done never is. */
export function isOverdue(task: Task, today: string = dayFromToday(0)): boolean {
  return task.dueDate !== '' && !task.completed && compareDueDates(task.dueDate, today) < 0;
}
