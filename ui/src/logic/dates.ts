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
function calendarDay(date: string): Date | undefined {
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

function isLocalDate(text: string): boolean {
  return localDatePattern.test(text);
}

// Due dates are ordered by day: local dates first, then any other text by its characters.
// Two local dates of the same length compare as texts; a longer one has a longer year,
// which cannot start with a zero, and so is the later day.

/** Negative when due date `a` comes before `b`, positive when after, 0 for the same text. */
export function compareDueDates(a: string, b: string): number {
  const aIsDate = isLocalDate(a);
  if (aIsDate !== isLocalDate(b)) return aIsDate ? -1 : 1;
  if (aIsDate && a.length !== b.length) return a.length - b.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * Distinct due dates in the order of `compareDueDates`, each date looked at once rather
 * than at every comparison.
 */
export function sortDueDates(dates: Iterable<string>): string[] {
  const fourDigitYears: string[] = [];
  const longerYears: string[] = [];
  const others: string[] = [];
  for (const date of dates) {
    if (!isLocalDate(date)) others.push(date);
    else if (date.length === 'YYYY-MM-DD'.length) fourDigitYears.push(date);
    else longerYears.push(date);
  }
  // Plain text order within the four-digit years and within the other texts.
  fourDigitYears.sort();
  longerYears.sort(compareDueDates);
  others.sort();
  return fourDigitYears.concat(longerYears, others);
}

/**
 * The text shown for a non-empty due date: "Today", "Tomorrow", or the short month and day
 * in the user's locale (no year, no weekday), taken at local noon of that day. A stored
 * text that names no real day is shown as it is rather than as some nearby day.
 */
export function dueLabel(date: string, now: Date = new Date(), locale?: string): string {
  return dueLabelOn(date, dayFromToday(0, now), locale);
}

/**
 * The text `dueLabel` shows for `date` on the local day `today` (YYYY-MM-DD), with no look at the
 * clock: a screen drawn for one day labels every row for that day, however long it takes to draw.
 */
export function dueLabelOn(date: string, today: string, locale?: string): string {
  if (date === today) return 'Today';
  const todayNoon = calendarDay(today);
  if (todayNoon !== undefined && date === dayFromToday(1, todayNoon)) return 'Tomorrow';
  const noon = calendarDay(date);
  return noon ? monthDayFormat(locale).format(noon) : date;
}

/** An open task with a due date before today. Due today is not overdue; done never is. */
export function isOverdue(task: Task, today: string = dayFromToday(0)): boolean {
  return task.dueDate !== '' && !task.completed && compareDueDates(task.dueDate, today) < 0;
}
